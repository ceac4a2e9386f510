/*
 * Picks the exception that may interrupt what runs now and records entering and leaving it.
 * decide() packs its answer into decision_; activate() clears the pending bit, saves the running
 * priority and number in an Activation and installs the new ones, and deactivate() puts the saved
 * pair back. Nested handlers must therefore be left in the reverse of the order they were entered.
 */
#include "core.h"

#include <bit>

namespace sim {

namespace {

constexpr std::uint32_t kPriorityShift = 8 - NVIC_PRIO_BITS;

}  // namespace

void InterruptLine::connect(Core& core, std::uint32_t irq) {
  core_ = &core;
  irq_ = irq;
  // Passes on the present level, so a request raised before the connection is not lost.
  core.set_line(irq, level_);
}

std::uint32_t Core::priority_of(std::uint32_t exception) const {
  if (exception == SysTick_EXCEPTION) return system_priority_[SysTick_SHP_INDEX] >> kPriorityShift;
  return irq_priority_[exception - EXTERNAL_INTERRUPT_BASE] >> kPriorityShift;
}

// Among the pending, enabled interrupts (a scan of their bits, lowest number
// first) the first of the highest priority wins; SysTick comes before them all.
void Core::decide() const {
  std::uint32_t best = 0;
  // Starting from the running priority with a strict comparison means an equal priority cannot
  // pre-empt.
  std::uint32_t best_priority = exec_priority_;
  if (systick_pending_ && priority_of(SysTick_EXCEPTION) < best_priority) {
    best = SysTick_EXCEPTION;
    best_priority = priority_of(SysTick_EXCEPTION);
  }
  for (std::uint32_t w = 0; w < kIrqWords; ++w) {
    std::uint32_t requested = enabled_[w] & (pending_[w] | lines_[w]);
    while (requested != 0) {
      const std::uint32_t irq = w * 32 + static_cast<std::uint32_t>(std::countr_zero(requested));
      requested &= requested - 1;
      if (irq >= MEDIUM_DENSITY_IRQ_COUNT) break;
      const std::uint32_t exception = EXTERNAL_INTERRUPT_BASE + irq;
      if (exception == active_exception_) continue;
      if (priority_of(exception) < best_priority) {
        best = exception;
        best_priority = priority_of(exception);
      }
    }
  }
  decision_ = best == 0 ? 0 : (std::uint64_t{best_priority} << 32) | best;
}

Activation Core::activate(const PendingException& exception) {
  if (exception.number == SysTick_EXCEPTION) {
    systick_pending_ = false;
  } else {
    const std::uint32_t irq = exception.number - EXTERNAL_INTERRUPT_BASE;
    pending_[irq / 32] &= ~(1u << (irq % 32));
  }
  // Must be filled before the two assignments below overwrite what it saves.
  const Activation activation{exception.number, exec_priority_, active_exception_, scheduler_.now()};
  exec_priority_ = exception.priority;
  active_exception_ = exception.number;
  ++taken_[exception.number];
  ++context_switches_;
  changed();
  return activation;
}

void Core::deactivate(const Activation& activation) {
  ++context_switches_;
  changed();
  exec_priority_ = activation.saved_priority;
  active_exception_ = activation.saved_active;
  // Counted only on return to thread code: the outermost span already contains the nested
  // handlers.
  if (activation.saved_priority == kThreadPriority) handler_ticks_ += scheduler_.now() - activation.started;
}

}  // namespace sim

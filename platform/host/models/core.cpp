#include "core.h"

namespace sim {

namespace {

constexpr std::uint32_t kPriorityShift = 8 - NVIC_PRIO_BITS;

}  // namespace

Core::Core(Scheduler& scheduler, std::function<void()> context_switched)
    : scheduler_(scheduler), context_switched_(std::move(context_switched)), exec_priority_(kThreadPriority) {}

std::uint32_t Core::priority_of(std::uint32_t exception) const {
  if (exception == SysTick_EXCEPTION) return system_priority_[SysTick_SHP_INDEX] >> kPriorityShift;
  return irq_priority_[exception - EXTERNAL_INTERRUPT_BASE] >> kPriorityShift;
}

bool Core::irq_pending(std::uint32_t irq) const {
  if ((pending_[irq / 32] >> (irq % 32)) & 1u) return true;
  return lines_[irq] != nullptr && lines_[irq]->asserted();
}

std::optional<PendingException> Core::next_exception() const {
  std::uint32_t best = 0;
  std::uint32_t best_priority = exec_priority_;
  if (systick_pending_ && priority_of(SysTick_EXCEPTION) < best_priority) {
    best = SysTick_EXCEPTION;
    best_priority = priority_of(SysTick_EXCEPTION);
  }
  for (std::uint32_t irq = 0; irq < MEDIUM_DENSITY_IRQ_COUNT; ++irq) {
    if (enabled_[irq / 32] == 0) {
      irq += 31 - irq % 32;  // no interrupt of this word is enabled
      continue;
    }
    const std::uint32_t exception = EXTERNAL_INTERRUPT_BASE + irq;
    if (exception == active_exception_ || !irq_enabled(irq) || !irq_pending(irq)) continue;
    if (priority_of(exception) < best_priority) {
      best = exception;
      best_priority = priority_of(exception);
    }
  }
  if (best == 0) return std::nullopt;
  return PendingException{best, best_priority};
}

Activation Core::activate(const PendingException& exception) {
  if (exception.number == SysTick_EXCEPTION) {
    systick_pending_ = false;
  } else {
    const std::uint32_t irq = exception.number - EXTERNAL_INTERRUPT_BASE;
    pending_[irq / 32] &= ~(1u << (irq % 32));
  }
  const Activation activation{exception.number, exec_priority_, active_exception_, scheduler_.now()};
  exec_priority_ = exception.priority;
  active_exception_ = exception.number;
  ++taken_[exception.number];
  context_switched_();
  return activation;
}

void Core::deactivate(const Activation& activation) {
  context_switched_();
  exec_priority_ = activation.saved_priority;
  active_exception_ = activation.saved_active;
  if (activation.saved_priority == kThreadPriority) handler_ticks_ += scheduler_.now() - activation.started;
}

}  // namespace sim

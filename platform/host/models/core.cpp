#include "core.h"

#include <string>

extern "C" {
// Linked in by the firmware where it has them.
__attribute__((weak)) void SysTick_Handler();
__attribute__((weak)) void USART3_IRQHandler();
}

namespace sim {

namespace {

// Cost model of exceptions, in core clock cycles.
constexpr Ticks kIrqEntryCycles = 12;  // exception entry (stacking, vector fetch)
constexpr Ticks kIrqExitCycles = 10;   // exception return (unstacking)

constexpr std::uint32_t kThreadPriority = 1u << NVIC_PRIO_BITS;  // below every exception
constexpr std::uint32_t kPriorityShift = 8 - NVIC_PRIO_BITS;

}  // namespace

Core::Core(Scheduler& scheduler, const ClockTree& clocks, std::function<void()> context_switched)
    : scheduler_(scheduler),
      clocks_(clocks),
      context_switched_(std::move(context_switched)),
      exec_priority_(kThreadPriority) {
  if (&SysTick_Handler != nullptr) handlers_[SysTick_EXCEPTION] = &SysTick_Handler;
  if (&USART3_IRQHandler != nullptr) handlers_[EXTERNAL_INTERRUPT_BASE + USART3_IRQn] = &USART3_IRQHandler;
}

std::uint32_t Core::priority_of(std::uint32_t exception) const {
  if (exception == SysTick_EXCEPTION) return system_priority_[SysTick_SHP_INDEX] >> kPriorityShift;
  return irq_priority_[exception - EXTERNAL_INTERRUPT_BASE] >> kPriorityShift;
}

bool Core::irq_pending(std::uint32_t irq) const {
  if ((pending_[irq / 32] >> (irq % 32)) & 1u) return true;
  return lines_[irq] != nullptr && lines_[irq]->asserted();
}

void Core::take_interrupts() {
  for (;;) {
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
    if (best == 0) return;
    enter(best, best_priority);
  }
}

void Core::enter(std::uint32_t exception, std::uint32_t priority) {
  if (exception == SysTick_EXCEPTION) {
    systick_pending_ = false;
  } else {
    const std::uint32_t irq = exception - EXTERNAL_INTERRUPT_BASE;
    pending_[irq / 32] &= ~(1u << (irq % 32));
  }
  void (*handler)() = handlers_[exception];
  if (handler == nullptr) {
    throw BusFault("exception " + std::to_string(exception) +
                   " taken without a handler (the chip would hang in its default loop)");
  }
  const std::uint32_t saved_priority = exec_priority_;
  const std::uint32_t saved_active = active_exception_;
  const Ticks started = scheduler_.now();
  exec_priority_ = priority;
  active_exception_ = exception;
  ++taken_[exception];
  scheduler_.pass(kIrqEntryCycles * clocks_.core_cycle());
  context_switched_();
  handler();
  scheduler_.pass(kIrqExitCycles * clocks_.core_cycle());
  context_switched_();
  exec_priority_ = saved_priority;
  active_exception_ = saved_active;
  if (saved_priority == kThreadPriority) handler_ticks_ += scheduler_.now() - started;
}

}  // namespace sim

/*
 * Works out which exception may be taken now and feeds the exception state to the state hash.
 * decide() runs when next_exception() finds no kept answer; it weighs PendSV, SysTick and the
 * interrupts against the running priority and stores the result in decision_ until the state
 * changes again.
 */
#include "exception_state.h"

#include <bit>

namespace simchip {

void InterruptLine::connect(ExceptionState& core, std::uint32_t irq) {
  core_ = &core;
  irq_ = irq;
  // Hands over the current level, which set() could not deliver while no core was connected.
  core.set_line(irq, level_);
}

// Among the pending, enabled interrupts (a scan of their bits, lowest number
// first) the first of the highest priority wins; SysTick comes before them all.
void ExceptionState::decide() const {
  if (held_) {
    decision_ = 0;
    return;
  }
  std::array<std::uint32_t, kIrqWords> requested;
  std::uint32_t any = 0;
  for (std::uint32_t w = 0; w < kIrqWords; ++w) {
    // A local copy, because the scan below clears each bit as it visits it.
    requested[w] = enabled_[w] & (pending_[w] | lines_[w]);
    any |= requested[w];
  }
  if (!systick_pending_ && !pendsv_pending_ && any == 0) {  // what an access mostly finds after a handler's return
    decision_ = 0;
    return;
  }
  std::uint32_t best = 0;
  std::uint32_t best_priority = exec_priority_;
  // Among equal priorities the lower number: PendSV, SysTick, then the interrupts.
  if (pendsv_pending_) {
    const std::uint32_t priority = system_priority_[PENDSV_EXCEPTION - 4] >> kPriorityShift;
    // Strictly below, so the candidate seen first keeps a tie; the order of the three blocks is
    // thus the tie-break.
    if (priority < best_priority) {
      best = PENDSV_EXCEPTION;
      best_priority = priority;
    }
  }
  if (systick_pending_) {
    const std::uint32_t priority = system_priority_[SYSTICK_SHP_INDEX] >> kPriorityShift;
    if (priority < best_priority) {
      best = SYSTICK_EXCEPTION;
      best_priority = priority;
    }
  }
  for (std::uint32_t w = 0; w < kIrqWords; ++w) {
    while (requested[w] != 0) {
      const std::uint32_t irq = w * 32 + static_cast<std::uint32_t>(std::countr_zero(requested[w]));
      requested[w] &= requested[w] - 1;
      // Bits come lowest first, so the rest of the word lies past the last interrupt too.
      if (irq >= MEDIUM_DENSITY_IRQ_COUNT) break;
      const std::uint32_t exception = EXTERNAL_INTERRUPT_BASE + irq;
      // Keeps a handler from pre-empting itself if its priority byte is changed to a more urgent
      // one while it runs.
      if (exception == active_exception_) continue;
      const std::uint32_t priority = irq_priority_[irq] >> kPriorityShift;
      if (priority < best_priority) {
        best = exception;
        best_priority = priority;
      }
    }
  }
  decision_ = best == 0 ? 0 : decision_of(best, best_priority);
}

// decision_ is left out: it can be worked out again from the other state.
void ExceptionState::digest(StateHash& hash) const {
  for (const std::uint32_t v : {faults.shcsr, faults.cfsr, faults.hfsr, faults.dfsr, faults.mmfar, faults.bfar}) hash.value(v);
  hash.value(exec_priority_);
  hash.value(active_exception_);
  hash.value(context_switches_);
  hash.value(tick_decision_);
  hash.value(handler_ticks_);
  hash.values(std::span<const std::uint64_t>(taken_));
  hash.values(std::span<const std::uint32_t>(enabled_));
  hash.values(std::span<const std::uint32_t>(pending_));
  hash.values(std::span<const std::uint32_t>(lines_));
  hash.values(std::span<const std::uint8_t>(irq_priority_));
  hash.values(std::span<const std::uint8_t>(system_priority_));
  hash.value(systick_pending_);
  hash.value(pendsv_pending_);
  hash.value(held_);
}

}  // namespace simchip

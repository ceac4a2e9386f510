// The exception logic of the simulated Cortex-M3 core: the handler table,
// the enable, pending and priority state of every exception, and taking them.
//
// An exception is taken between bus accesses when it is enabled and pending
// and its priority is numerically below the running one (thread code runs
// below every exception); among equals the lower number wins. The handler runs
// to completion before the interrupted code goes on, and entry and return
// cost core cycles. The NVIC and SCB registers (nvic_scb.h) are views of this
// state; a peripheral's interrupt request is a level it drives (InterruptLine).
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "chip.h"
#include "clock_tree.h"
#include "platform/registers.h"
#include "scheduler.h"

namespace sim {

inline constexpr std::uint32_t kExceptionCount = EXTERNAL_INTERRUPT_BASE + MEDIUM_DENSITY_IRQ_COUNT;
inline constexpr std::uint32_t kNvicWords = 8;        // words of each NVIC bit bank
inline constexpr std::uint32_t kSystemPriorityBytes = 12;  // SHPR1..SHPR3

// The interrupt request a peripheral drives into the NVIC: a level, not a latch.
class InterruptLine {
 public:
  virtual bool asserted() const = 0;

 protected:
  ~InterruptLine() = default;
};

class Core {
 public:
  // `context_switched` is called on exception entry and again on return.
  Core(Scheduler& scheduler, const ClockTree& clocks, std::function<void()> context_switched);

  // The vector table: null where the program links no handler.
  void set_handler(std::uint32_t exception, void (*handler)()) { handlers_[exception] = handler; }
  // Connects the request line of IRQ `irq`; the line must outlive the core.
  void connect(std::uint32_t irq, const InterruptLine& line) { lines_[irq] = &line; }

  // Takes every pending exception that may pre-empt what runs now.
  void take_interrupts();

  std::uint32_t active_exception() const { return active_exception_; }
  std::uint64_t taken(std::uint32_t exception) const { return taken_[exception]; }
  Ticks handler_ticks() const { return handler_ticks_; }

  // ---- state behind the NVIC and SCB registers ------------------------------
  std::uint32_t enabled_word(std::uint32_t word) const { return enabled_[word]; }
  void enable(std::uint32_t word, std::uint32_t bits) { enabled_[word] |= bits; }
  void disable(std::uint32_t word, std::uint32_t bits) { enabled_[word] &= ~bits; }
  // The software-set pending bits, without the peripherals' request lines.
  std::uint32_t pending_latch_word(std::uint32_t word) const { return pending_[word]; }
  void set_pending(std::uint32_t word, std::uint32_t bits) { pending_[word] |= bits; }
  void clear_pending(std::uint32_t word, std::uint32_t bits) { pending_[word] &= ~bits; }
  // Pending by its latch or by its peripheral's request line.
  bool irq_pending(std::uint32_t irq) const;

  std::uint8_t irq_priority(std::uint32_t irq) const { return irq_priority_[irq]; }
  void set_irq_priority(std::uint32_t irq, std::uint8_t value) { irq_priority_[irq] = value; }
  // SHP byte n: the priority of system exception n + 4.
  std::uint8_t system_priority(std::uint32_t n) const { return system_priority_[n]; }
  void set_system_priority(std::uint32_t n, std::uint8_t value) { system_priority_[n] = value; }

  bool systick_pending() const { return systick_pending_; }
  void set_systick_pending(bool pending) { systick_pending_ = pending; }

 private:
  std::uint32_t priority_of(std::uint32_t exception) const;
  bool irq_enabled(std::uint32_t irq) const { return (enabled_[irq / 32] >> (irq % 32)) & 1u; }
  void enter(std::uint32_t exception, std::uint32_t priority);

  Scheduler& scheduler_;
  const ClockTree& clocks_;
  std::function<void()> context_switched_;

  std::array<void (*)(), kExceptionCount> handlers_{};
  std::array<const InterruptLine*, MEDIUM_DENSITY_IRQ_COUNT> lines_{};

  std::uint32_t exec_priority_;
  std::uint32_t active_exception_ = 0;
  Ticks handler_ticks_ = 0;
  std::array<std::uint64_t, kExceptionCount> taken_{};

  std::array<std::uint32_t, kNvicWords> enabled_{}, pending_{};
  std::array<std::uint8_t, MEDIUM_DENSITY_IRQ_COUNT> irq_priority_{};
  std::array<std::uint8_t, kSystemPriorityBytes> system_priority_{};
  bool systick_pending_ = false;
};

}  // namespace sim

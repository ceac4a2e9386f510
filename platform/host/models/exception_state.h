// The exception state of the simulated Cortex-M3 core: the enable, pending
// and priority state of every exception, the running priority, and which
// exception may be taken now. It does not run handlers: the core that drives
// the chip (cpu_core.h) asks next_exception() and enters and leaves the
// handler its own way (a host function call, or the architectural entry and
// return on the emulated core), with activate() and deactivate().
//
// An exception may be taken when it is enabled and pending and its priority
// is numerically below the running one (thread code runs below every
// exception); among equals the lower number wins. The NVIC and SCB registers
// (nvic_scb.h) are views of this state; a peripheral's interrupt request is a
// level it drives (InterruptLine).
//
// The bus asks which exception may be taken after every access, and the
// answer mostly stays the same for thousands of them: it is kept until a
// change of the state it depends on (a request line, an enable, a pending
// bit, a priority, an entry or a return).
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "platform/host/chip_types.h"
#include "platform/registers.h"
#include "platform/host/state_hash.h"
#include "scheduler.h"

namespace simchip {

inline constexpr std::uint32_t kExceptionCount = EXCEPTION_SLOT_COUNT;
inline constexpr std::uint32_t kNvicWords = 8;        // words of each NVIC bit bank
inline constexpr std::uint32_t kSystemPriorityBytes = 12;  // SHPR1..SHPR3

// Cost model of exceptions, in core clock cycles (Cortex-M3, zero wait state
// memory): entry stacks eight words and fetches the vector; return unstacks
// them; a tail-chained entry skips both.
inline constexpr Ticks kIrqEntryCycles = 12;
inline constexpr Ticks kIrqExitCycles = 10;
inline constexpr Ticks kTailChainCycles = 6;

class ExceptionState;

// The interrupt request a peripheral drives into the NVIC: a level, not a
// latch. The peripheral sets it whenever the state it depends on changes, so
// the core knows every line's level without asking.
class InterruptLine {
 public:
  // Connects the line to IRQ `irq` of `core`, which must outlive it.
  void connect(ExceptionState& core, std::uint32_t irq);
  void set(bool level);
  bool asserted() const { return level_; }

 private:
  ExceptionState* core_ = nullptr;
  std::uint32_t irq_ = 0;
  bool level_ = false;
};

// An exception that may be taken now, with the priority it runs at.
struct PendingException {
  std::uint32_t number;
  std::uint32_t priority;
};

// What activate() replaced; deactivate() puts it back.
struct Activation {
  std::uint32_t exception;
  std::uint32_t saved_priority;
  std::uint32_t saved_active;
  Ticks started;
};

// The fault status registers of the system control block (SHCSR's enables,
// CFSR, HFSR, DFSR, MMFAR, BFAR): set by the core that takes a fault, read
// and cleared by the firmware through the SCB.
struct FaultStatus {
  std::uint32_t shcsr = 0, cfsr = 0, hfsr = 0, dfsr = 0, mmfar = 0, bfar = 0;
};

class ExceptionState {
 public:
  explicit ExceptionState(Scheduler& scheduler) : scheduler_(scheduler) {}

  // Nothing enabled, pending or active, every priority 0, as after a reset;
  // the request lines stay as the peripherals drive them, the counts go on.
  void reset() {
    exec_priority_ = kThreadPriority;
    active_exception_ = 0;
    enabled_ = {};
    pending_ = {};
    irq_priority_ = {};
    system_priority_ = {};
    tick_decision_ = decision_of(SYSTICK_EXCEPTION, 0);
    systick_pending_ = false;
    pendsv_pending_ = false;
    held_ = false;
    faults = {};
    changed();
  }

  // The core's clock stands still (a failed crystal): no exception is taken,
  // whatever becomes pending, until a reset.
  void hold() {
    held_ = true;
    changed();
  }

  FaultStatus faults;

  // The level of IRQ `irq`'s request line (InterruptLine::set).
  void set_line(std::uint32_t irq, bool level) {
    if (level) {
      lines_[irq / 32] |= 1u << (irq % 32);
    } else {
      lines_[irq / 32] &= ~(1u << (irq % 32));
    }
    changed();
  }

  // True when next_exception() is known to answer none (no question since
  // the last change).
  bool known_quiet() const { return decision_ == 0; }
  // The pending, enabled exception that may pre-empt what runs now, if any.
  std::optional<PendingException> next_exception() const {
    if (decision_ == kUndecided) decide();
    const auto number = static_cast<std::uint32_t>(decision_);
    if (number == 0) return std::nullopt;
    return PendingException{number, static_cast<std::uint32_t>(decision_ >> 32)};
  }
  // Makes `exception` the running one: clears its pending state and raises
  // the running priority to its own.
  Activation activate(const PendingException& exception) {
    if (exception.number == SYSTICK_EXCEPTION) {
      systick_pending_ = false;
    } else if (exception.number == PENDSV_EXCEPTION) {
      pendsv_pending_ = false;
    } else if (exception.number >= EXTERNAL_INTERRUPT_BASE) {
      const std::uint32_t irq = exception.number - EXTERNAL_INTERRUPT_BASE;
      pending_[irq / 32] &= ~(1u << (irq % 32));
    }
    const Activation activation{exception.number, exec_priority_, active_exception_, scheduler_.now()};
    exec_priority_ = exception.priority;
    active_exception_ = exception.number;
    ++taken_[exception.number];
    ++context_switches_;
    changed();
    return activation;
  }
  // Leaves the handler `activation` entered: back to the state before it.
  void deactivate(const Activation& activation) {
    ++context_switches_;
    decision_ = nothing_requested() ? 0 : kUndecided;  // mostly none: no decide() for it
    exec_priority_ = activation.saved_priority;
    active_exception_ = activation.saved_active;
    if (activation.saved_priority == kThreadPriority) handler_ticks_ += scheduler_.now() - activation.started;
  }
  // True while a handler runs (an exception is active).
  bool in_handler() const { return exec_priority_ != kThreadPriority; }
  // The priority the core runs at: that of the innermost active exception,
  // kThreadPriority in thread mode. A fault of the same or a lower priority
  // (a higher number) cannot pre-empt it.
  std::uint32_t running_priority() const { return exec_priority_; }
  static constexpr std::uint32_t kThreadPriority = 1u << NVIC_PRIO_BITS;  // below every exception
  // The priority of configurable system exception `exception` (4..15).
  std::uint32_t system_exception_priority(std::uint32_t exception) const {
    return system_priority_[exception - 4] >> kPriorityShift;
  }
  // Exception entries and returns so far: a read before a switch and the same
  // read after it are not one poll.
  std::uint64_t context_switches() const { return context_switches_; }

  std::uint32_t active_exception() const { return active_exception_; }
  std::uint64_t taken(std::uint32_t exception) const { return taken_[exception]; }
  Ticks handler_ticks() const { return handler_ticks_; }

  // ---- state behind the NVIC and SCB registers ------------------------------
  std::uint32_t enabled_word(std::uint32_t word) const { return enabled_[word]; }
  void enable(std::uint32_t word, std::uint32_t bits) {
    enabled_[word] |= bits;
    changed();
  }
  void disable(std::uint32_t word, std::uint32_t bits) {
    enabled_[word] &= ~bits;
    changed();
  }
  // The software-set pending bits, without the peripherals' request lines.
  std::uint32_t pending_latch_word(std::uint32_t word) const { return pending_[word]; }
  void set_pending(std::uint32_t word, std::uint32_t bits) {
    pending_[word] |= bits;
    changed();
  }
  void clear_pending(std::uint32_t word, std::uint32_t bits) {
    pending_[word] &= ~bits;
    changed();
  }
  // Pending by its latch or by its peripheral's request line.
  bool irq_pending(std::uint32_t irq) const { return ((pending_[irq / 32] | lines_[irq / 32]) >> (irq % 32)) & 1u; }

  std::uint8_t irq_priority(std::uint32_t irq) const { return irq_priority_[irq]; }
  void set_irq_priority(std::uint32_t irq, std::uint8_t value) {
    irq_priority_[irq] = value;
    changed();
  }
  // SHP byte n: the priority of system exception n + 4.
  std::uint8_t system_priority(std::uint32_t n) const { return system_priority_[n]; }
  void set_system_priority(std::uint32_t n, std::uint8_t value) {
    system_priority_[n] = value;
    if (n == SYSTICK_SHP_INDEX) tick_decision_ = decision_of(SYSTICK_EXCEPTION, value >> kPriorityShift);
    changed();
  }

  bool systick_pending() const { return systick_pending_; }
  void set_systick_pending(bool pending) {
    if (pending && !systick_pending_ && decision_ != kUndecided && !held_) {
      // The tick (once a millisecond) joins a decision already made: it wins
      // when it may pre-empt and the decided interrupt does not run before it
      // (SysTick comes first among equals), as decide() would find.
      systick_pending_ = true;
      const std::uint64_t priority = tick_decision_ >> 32;
      const std::uint64_t decided = decision_ >> 32;
      if (priority < exec_priority_ &&
          (decision_ == 0 || priority < decided || (priority == decided && (decision_ & 0xFFFFFFFF) > SYSTICK_EXCEPTION))) {
        decision_ = tick_decision_;
      }
      return;
    }
    systick_pending_ = pending;
    changed();
  }

  // PendSV's pending state (ICSR PENDSVSET, PENDSVCLR).
  bool pendsv_pending() const { return pendsv_pending_; }
  void set_pendsv_pending(bool pending) {
    pendsv_pending_ = pending;
    changed();
  }

  // Adds the NVIC's and the system exceptions' state, the fault status and
  // the core's priority and activity to `hash`.
  void digest(StateHash& hash) const;

 private:
  static constexpr std::uint32_t kIrqWords = (MEDIUM_DENSITY_IRQ_COUNT + 31) / 32;  // words with an IRQ

  static constexpr std::uint32_t kPriorityShift = 8 - NVIC_PRIO_BITS;  // a priority byte's unused low bits

  // The state next_exception() answers from has changed.
  void changed() { decision_ = kUndecided; }
  // Works out next_exception()'s answer and keeps it.
  void decide() const;
  // True when no exception is pending and enabled: next_exception() then
  // answers none, whatever runs.
  bool nothing_requested() const {
    std::uint32_t any = (systick_pending_ || pendsv_pending_) ? 1u : 0u;
    for (std::uint32_t w = 0; w < kIrqWords; ++w) any |= enabled_[w] & (pending_[w] | lines_[w]);
    return any == 0;
  }

  // next_exception()'s answer in one word (written and read whole): the
  // exception's number (0: none) and, above it, its priority.
  static constexpr std::uint64_t kUndecided = ~std::uint64_t{0};
  static constexpr std::uint64_t decision_of(std::uint32_t exception, std::uint32_t priority) {
    return (std::uint64_t{priority} << 32) | exception;
  }

  Scheduler& scheduler_;

  std::uint32_t exec_priority_ = kThreadPriority;
  std::uint32_t active_exception_ = 0;
  std::uint64_t context_switches_ = 0;
  mutable std::uint64_t decision_ = kUndecided;
  std::uint64_t tick_decision_ = decision_of(SYSTICK_EXCEPTION, 0);  // the answer "the tick", at its priority
  Ticks handler_ticks_ = 0;
  std::array<std::uint64_t, kExceptionCount> taken_{};

  std::array<std::uint32_t, kNvicWords> enabled_{}, pending_{};
  std::array<std::uint32_t, kNvicWords> lines_{};  // the peripherals' request lines, by IRQ bit
  std::array<std::uint8_t, MEDIUM_DENSITY_IRQ_COUNT> irq_priority_{};
  std::array<std::uint8_t, kSystemPriorityBytes> system_priority_{};
  bool systick_pending_ = false;
  bool pendsv_pending_ = false;
  bool held_ = false;  // hold()
};

inline void InterruptLine::set(bool level) {
  if (level == level_) return;
  level_ = level;
  if (core_ != nullptr) core_->set_line(irq_, level);
}

}  // namespace simchip

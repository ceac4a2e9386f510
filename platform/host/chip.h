// The simulated STM32F103: a bus that decodes addresses onto peripheral models,
// virtual time, interrupts with the chip's priorities, and the power-on
// sequence. The firmware reaches it through the access primitives; host code
// (simulator, tests) drives it from outside through this interface.
//
// Virtual time counts units of one 72 MHz cycle (simchip::Ticks). Each bus access
// costs a few core cycles at the core clock the RCC model is set to; a repeated
// read of the same register, and cpu_relax(), skip ahead to the next scheduled
// event. Everything is deterministic: the same inputs give the same trace.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "chip_types.h"
#include "state_hash.h"

namespace simchip {

class CpuCore;

class Chip {
 public:
  explicit Chip(ChipConfig config = {});
  ~Chip();
  Chip(const Chip&) = delete;
  Chip& operator=(const Chip&) = delete;

  // ---- Running firmware -------------------------------------------------
  // Power-on: every model at its reset values, then `core` runs the firmware
  // from reset (the native core runs the host build's main, native_core.h;
  // the emulated core a board image), until virtual time `until`. Returns at
  // `until`; rethrows a BusFault.
  void run(CpuCore& core, Ticks until);

  // Runs host code that calls firmware functions directly (a unit test) with
  // this chip on the bus, without the clock set-up. Returns what `body` does,
  // or stops early at `until`, answering false.
  bool run_code(const std::function<void()>& body, Ticks until = kNever);

  // Runs the clock set-up alone (what run() does before main).
  void clock_setup();

  // The core that runs host code on this chip (run_code, advance_to) and
  // takes its interrupts: made by make_host_code_core() (cpu_core.h).
  CpuCore& host_core();

  // ---- Time and events --------------------------------------------------
  Ticks now() const;
  // Runs `action` at virtual time `at` (never earlier than now), between two
  // bus accesses of the firmware; actions at the same time run in the order
  // they were scheduled.
  void schedule(Ticks at, std::function<void()> action);
  // Lets virtual time run to `at` with nothing else happening on the CPU
  // (host code between firmware calls); events and interrupts are served.
  void advance_to(Ticks at);

  // ---- Outside world ----------------------------------------------------
  void add_observer(ChipObserver* observer);
  // Drives an input line from outside (the plant), or lets it go.
  void drive(Pin pin, bool level);
  void release(Pin pin);
  // The level the pin shows in its input data register.
  bool level(Pin pin) const;
  // Queues bytes on the receive line of USART n (1..3), sent back to back at
  // `baud` after whatever is already queued there.
  void send_serial(int usart, const std::vector<std::uint8_t>& bytes, std::uint32_t baud);
  // Bytes still queued on that receive line (not yet fully arrived).
  std::size_t serial_rx_pending(int usart) const;
  // The baud rate USART n is set to now (from BRR and its bus clock), 0 if off.
  double serial_baud(int usart) const;

  // ---- Faults, resets and the watchdog -------------------------------------
  // The frequency of the internal low-speed oscillator that times the
  // independent watchdog, from now on (ChipConfig::lsi_hz at power-on); a
  // running watchdog keeps the count it has. 0 throws std::invalid_argument.
  void set_lsi_hz(std::uint32_t hz);
  // A fault exception ends the run with a BusFault naming it (the first one),
  // instead of being taken by the firmware's handler.
  void set_stop_on_fault(bool stop);

  // Injected faults, each at the instant it is called (from a scheduled
  // action). Those on the core need the board image: the native core throws
  // a BusFault saying so.
  // The core branches to itself where it is now.
  void inject_hang();
  // The core branches to itself the next time its PC reaches `address`.
  void inject_hang_at(std::uint32_t address);
  // The core goes on at `address`.
  void inject_jump(std::uint32_t address);
  // Bit `bit` (0..31) of the RAM word holding byte `address` inverts.
  void inject_flip_ram(std::uint32_t address, unsigned bit);
  // Bit `bit` (0..31) of a core register inverts: r0..r12, sp, lr, pc, xpsr;
  // another name throws std::invalid_argument.
  void inject_flip_register(std::string_view name, unsigned bit);
  // The next instruction is not executed.
  void inject_skip();
  // The instruction at `address` is not executed the `n`th time from now
  // (n >= 1, else std::invalid_argument) that the core reaches it.
  void inject_skip_at(std::uint32_t address, unsigned n);
  // SysTick stops counting (native too), until a system reset.
  void stop_tick();
  // The transmitter of USART n (1..3) never reports TXE again (native too),
  // until a system reset; BusFault for a USART the chip lacks.
  void stop_uart_transmitter(int usart);
  // The crystal stops for good (ClockTree::fail_crystal). When the system
  // clock stops with it, no instruction executes and no exception is taken,
  // SysTick stops and no USART sends another byte (one on the wire
  // finishes), the outputs keep their levels; the watchdog, on the LSI, goes
  // on and its reset starts the chip again on the internal oscillator. The
  // native core cannot stand still: it throws a BusFault saying that this
  // needs the board image, with nothing changed.
  void fail_crystal();

  // ---- Inspection (no side effects, no time) -----------------------------
  std::uint32_t peek32(std::uint32_t address) const;
  Clocks clocks() const;
  bool crystal_running() const;
  // Count of bus accesses and of interrupts taken, per exception number.
  std::uint64_t bus_accesses() const;
  std::uint64_t interrupts_taken(std::uint32_t exception) const;
  // Core cycles spent in interrupt handlers so far (handler cost).
  Ticks handler_ticks() const;
  // Adds the chip's whole state to `hash`: every model (the clock tree
  // among them), the scheduler's queue, the exception state and the state of
  // the core that runs the firmware (CpuCore::digest). False when that core
  // cannot show its state (host code).
  bool digest(StateHash& hash) const;

  // ---- Bus (used by the access primitives) --------------------------------
  std::uint32_t read(std::uint32_t address, int width);
  void write(std::uint32_t address, std::uint32_t value, int width);
  void relax();

  // The chip the access primitives reach now, or null.
  static Chip* current() { return current_; }

  struct Impl;
  // The chip's insides (chip_impl.h), for the access primitives.
  Impl& impl() { return *impl_; }

 private:
  class OnBus;

  static inline Chip* current_ = nullptr;
  std::unique_ptr<Impl> impl_;
};

}  // namespace simchip

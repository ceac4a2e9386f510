// The seam between the simulated chip and the core that runs the firmware on
// it. The bus, the peripheral models and the scheduler do not know which core
// drives them: the native core runs the firmware compiled for the host, its
// register accesses arriving through the access primitives, interrupts taken
// between them; the emulated core runs the board image instruction by
// instruction, its accesses arriving from the instruction set emulator,
// interrupts taken between instructions with the architectural entry and return.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "chip.h"
#include "state_hash.h"

namespace simchip {

class ExceptionState;
class Scheduler;
class ClockTree;

// What a core drives: the chip's bus (Chip::read, write, relax), its virtual
// time, its exception state and its clocks.
struct ChipParts {
  Chip& chip;
  Scheduler& scheduler;
  ExceptionState& exceptions;
  const ClockTree& clocks;
  // Who is told of the faults the core takes.
  const std::vector<ChipObserver*>& observers;
  // A fault exception ends the run instead of being taken (Chip::set_stop_on_fault).
  const bool& stop_on_fault;
};

// A fault injected into the core that runs the firmware (Chip::inject_*).
struct Injection {
  enum class Kind : std::uint8_t { kHang, kHangAt, kJump, kFlipRam, kFlipRegister, kSkip, kSkipAt };
  Kind kind;
  std::uint32_t address = 0;  // kHangAt, kJump, kFlipRam, kSkipAt
  unsigned bit = 0;           // kFlipRam, kFlipRegister
  unsigned reg = 0;           // kFlipRegister: r0..r12, 13 sp, 14 lr, 15 pc, 16 xpsr
  unsigned count = 0;         // kSkipAt: the execution from now (1: the next) that is skipped
};

class CpuCore {
 public:
  virtual ~CpuCore() = default;

  // Runs the firmware from power-on. Never returns normally: the run's
  // deadline ends it (the scheduler throws RunEnded) or a fault does (BusFault).
  virtual void run(const ChipParts& chip) = 0;

  // Core cycles a bus access costs on its own: the native core counts its
  // time by accesses, the emulated core by instructions (0 here).
  virtual Ticks access_cycles() const = 0;

  // The clocks or the flash wait states may have changed (a write of the
  // clock tree's registers); clocks.core_clock_timed() may answer false.
  virtual void clocks_changed(const ChipParts& /*chip*/) {}

  // Called after every bus access, event and time step: an exception may have
  // become pending. The native core takes it now; the emulated core at the
  // next instruction boundary.
  virtual void exceptions_changed(const ChipParts& chip) = 0;

  // Takes an injected fault now. A core that cannot (host code) throws a
  // BusFault saying that it needs the board image.
  virtual void inject(const Injection& injection);

  // A system reset: the core starts again from the vector table, its own
  // state as after reset, once the access or event that asked for it is
  // over. Returns the PC the reset found. A core that cannot restart (host
  // code) throws a BusFault saying that system resets need the board image.
  virtual std::uint32_t system_reset(const ChipParts& chip);

  // Adds the core's whole state (registers, memory, its own bookkeeping) to
  // `hash`: two runs at the same instant hash alike when their cores are in
  // the same state. A core that cannot see the firmware's state (host code,
  // whose variables live in the host process) answers false.
  virtual bool digest(StateHash& hash) const {
    (void)hash;
    return false;
  }
};

// The core a chip runs host code with (Chip::run_code, advance_to): one that
// takes an interrupt by calling its handler, as host code calls functions.
// The native core's translation unit defines it (native_core.cpp).
std::unique_ptr<CpuCore> make_host_code_core();

}  // namespace simchip

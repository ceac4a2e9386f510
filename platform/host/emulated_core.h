// The emulated core: the board image runs instruction by instruction on an
// instruction set emulator (Unicorn 2, Cortex-M3 in Thumb mode), and every
// access to the peripherals, the bit-band alias and the system control space
// goes to the simulated chip's bus. The emulator executes instructions only;
// this core does the rest of the Cortex-M3 around them:
//
// - Exceptions: the NVIC model decides what is pending and whether it may
//   pre-empt; entry pushes the eight-word frame on the stack (aligned to 8
//   bytes, the realignment flagged in the stacked xPSR), sets LR to
//   EXC_RETURN and branches to the vector at VTOR; a branch to an EXC_RETURN
//   value unstacks the frame, or tail-chains into the next pending exception.
// - Virtual time from a cycle model (cycle_model.h): each executed block of
//   instructions costs its cycles, plus the FLASH wait states the firmware set
//   for every pipeline refill and literal load from flash.
// - Waits: `yield` (the firmware's cpu_relax()) jumps to the next event, and a
//   repeated read of a peripheral register skips ahead as on the native core.
// - Faults: an access no model claims, an instruction the core cannot execute,
//   any fault the emulator raises, or a handler stuck in a branch to itself
//   stops the run with a BusFault naming the address, the PC and the instruction.
//
// It also measures what only the image shows (ImageMeasurements).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>

#include "cpu_core.h"
#include "firmware_image.h"
#include "models/exception_state.h"

namespace simchip {

// The instruction set emulator's library (Unicorn 2, loaded when the first
// core is made) cannot be loaded. The message names the library and the
// Debian package that has it.
struct EmulatorMissing : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The longest run of one handler, entry to return, without the handlers that
// pre-empted it.
struct HandlerPath {
  std::uint64_t instructions = 0;
  std::uint64_t cycles = 0;  // core cycles of its instructions (entry and return not counted)
};

struct ImageMeasurements {
  std::uint32_t stack_bytes = 0;     // deepest stack reached (high-water mark of the painted RAM)
  std::uint32_t stack_reserved = 0;  // the image's stack region
  // The longest path of each exception's handler, by exception number.
  std::array<HandlerPath, kExceptionCount> handlers{};
  std::uint64_t instructions = 0;    // executed so far
  Ticks code_ticks = 0;              // virtual time spent executing (exception entry and return included)
  Ticks relax_ticks = 0;             // skipped at `yield` (the firmware's delays)
  // Core cycles from reset to the first instruction of the clock set-up
  // (SystemInit, where the image names it): the reset code's copy of the
  // initialised data and clearing of the rest of static RAM. 0 until reached.
  std::uint64_t startup_cycles = 0;
};

// Told of every load and store the emulated core makes to SRAM, in program
// order: the instructions' own and the exception frames it stacks on entry
// and unstacks on return.
struct RamObserver {
  virtual ~RamObserver() = default;
  virtual void on_ram(std::uint32_t address, unsigned size, bool write) = 0;
};

// What a debugger is told when the core stops for it. The call comes from
// inside run(), at an instruction boundary, before the instruction at `pc`
// executes; during the call the debugger may read and write registers and
// memory, and virtual time does not move. When it returns the run goes on
// (with whatever breakpoints and stepping it has set meanwhile). The stops
// leave the run as it goes without them: every instruction runs at the same
// virtual time, and events and exceptions come between the same
// instructions, unless the debugger changed what the code sees.
struct DebugStop {
  enum class Why : std::uint8_t { kBreakpoint, kStep, kWatch, kAttach };
  Why why;
  std::uint32_t pc;
  std::uint32_t data_address = 0;  // kWatch: the address accessed
  bool write = false;              // kWatch: a store
};

class Debugger {
 public:
  virtual ~Debugger() = default;
  virtual void stopped(const DebugStop& stop) = 0;
};

enum class WatchKind : std::uint8_t { kWrite, kRead, kAccess };

class EmulatedCore final : public CpuCore {
 public:
  struct Options {
    // Counts every instruction with a per-instruction hook as well and
    // checks the block-wise count against it at each stop (slow; for tests).
    bool check_instruction_count = false;
  };

  // Throws ImageError when a segment falls outside flash and RAM,
  // EmulatorMissing when Unicorn 2 cannot be loaded.
  explicit EmulatedCore(const FirmwareImage& image, Options options);
  explicit EmulatedCore(const FirmwareImage& image) : EmulatedCore(image, Options{}) {}
  ~EmulatedCore() override;
  EmulatedCore(const EmulatedCore&) = delete;
  EmulatedCore& operator=(const EmulatedCore&) = delete;

  void run(const ChipParts& chip) override;
  Ticks access_cycles() const override { return 0; }
  void clocks_changed(const ChipParts& chip) override;
  std::uint32_t system_reset(const ChipParts& chip) override;
  void inject(const Injection& injection) override;
  void exceptions_changed(const ChipParts& chip) override;
  bool digest(StateHash& hash) const override;

  // From now on every SRAM access goes to `observer` (null: to nobody, and
  // the accesses cost what they cost without one).
  void observe_ram(RamObserver* observer);

  // ---- debugging ----------------------------------------------------------------
  // The debugger the core stops for (null: none, and nothing of what follows
  // costs the run anything).
  void set_debugger(Debugger* debugger);
  // A stop (Why::kAttach) at the next instruction boundary. Safe to call
  // from a signal handler: it only sets a flag the run looks at.
  void stop_at_next_instruction();
  void set_breakpoint(std::uint32_t address, bool on);
  // A stop (Why::kStep) before every instruction.
  void set_stepping(bool on);
  // A data watch on RAM or on the bus (a peripheral register): the stop
  // (Why::kWatch) comes at the instruction boundary after the access.
  void set_watch(std::uint32_t address, std::uint32_t length, WatchKind kind, bool on);
  // 0..12 r0-r12, 13 sp, 14 lr, 15 pc, 16 xpsr, 17 msp, 18 psp, 19 primask,
  // 20 basepri, 21 faultmask, 22 control; 0 for another number (a write to
  // one does nothing).
  static constexpr unsigned kRegisterCount = 23;
  std::uint32_t read_register(unsigned number) const;
  void write_register(unsigned number, std::uint32_t value);
  // Flash (and its boot alias at 0) and SRAM: false where a byte lies
  // outside them (the peripherals are read through Chip::peek32). A write to
  // flash patches the code: the core translates it again.
  bool read_memory(std::uint32_t address, std::span<std::uint8_t> out) const;
  bool write_memory(std::uint32_t address, std::span<const std::uint8_t> bytes);
  // A stop (Why::kStep) before the instruction at `pc` once `instructions`
  // have been executed (kAnyPc: at the first instruction boundary with that
  // count), cleared when the core stops there (gdb going back replays to a
  // place of the run).
  static constexpr std::uint32_t kAnyPc = ~1u;
  void stop_at_place(std::uint64_t instructions, std::uint32_t pc);
  void clear_stop_place();
  // Instructions executed so far, exact at a debugger's stop.
  std::uint64_t instructions() const;

  // The word at `address` in the emulated flash or RAM now (0 outside them).
  std::uint32_t peek32(std::uint32_t address) const;

  // As far as the run has gone (the stack depth read from RAM now).
  ImageMeasurements measurements() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace simchip

// The native core: the firmware compiled for the host runs as host code, its
// register accesses reaching the chip through the access primitives. Time
// advances by a fixed cost per access, calibrated against the board image on
// the emulated core; an exception is taken between two accesses by calling
// its handler, which runs to completion before the interrupted code goes on.
#pragma once

#include <array>
#include <cstdint>

#include "cpu_core.h"
#include "models/exception_state.h"

namespace sim {

class NativeCore final : public CpuCore {
 public:
  // Core cycles of one bus access and the code around it: what the board
  // image's tightest register loop (the clock set-up's ready-flag poll: load,
  // test, count, compare, branch back) costs per read on the emulated core.
  // With it a bounded poll lasts as long natively as on the chip.
  static constexpr Ticks kAccessCycles = 8;
  // Core cycles the board image's reset code spends before the clock set-up
  // (copying the initialised data and clearing the rest of static RAM, byte
  // by byte through the C library's memset), at the reset clock. Measured on
  // the emulated core with 436 B of static RAM; the host build has no such
  // code, so run() charges it, and the first command leaves at the same time
  // in both modes.
  static constexpr Ticks kStartupCycles = 4018;

  NativeCore();

  // The firmware's main, run after the clock set-up by run().
  void set_entry(int (*entry)()) { entry_ = entry; }
  // The handler of an exception number; null where the program has none.
  void set_handler(std::uint32_t exception, void (*handler)()) { handlers_[exception] = handler; }

  void run(const ChipParts& chip) override;
  Ticks access_cycles() const override { return kAccessCycles; }
  // Takes every pending exception that may pre-empt what runs now.
  void exceptions_changed(const ChipParts& chip) override;

 private:
  int (*entry_)() = nullptr;
  std::array<void (*)(), kExceptionCount> handlers_{};
};

}  // namespace sim

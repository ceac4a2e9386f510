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

namespace simchip {

// The static data of a firmware image: initialised (.data) and
// zero-initialised (.bss), in bytes.
struct StaticDataSizes {
  std::uint32_t data_bytes;
  std::uint32_t bss_bytes;
  friend bool operator==(const StaticDataSizes&, const StaticDataSizes&) = default;
};

// The board image's, as its linker symbols give them (_edata - _sdata,
// _ebss - _sbss); the image-mode tests check them against the image.
inline constexpr StaticDataSizes kBoardImageStaticData{4, 436};

class NativeCore final : public CpuCore {
 public:
  // The native core `chip` runs host code with (Chip::host_core()).
  static NativeCore& of(Chip& chip);

  // Core cycles of one bus access and the code around it: what the board
  // image's tightest register loop (the clock set-up's ready-flag poll: load,
  // test, count, compare, branch back) costs per read on the emulated core.
  // With it a bounded poll lasts as long natively as on the chip.
  static constexpr Ticks kAccessCycles = 8;
  // Core cycles the board image's reset code spends before the clock set-up
  // for static data of `sizes`: its word-copy loop over .data (11 cycles a
  // word: compare, branch, load, store, branch back), the C library's memset
  // of .bss (9 a byte), and the calls and set-up around them (.noinit is left
  // as it is). The host build has no such code, so run() charges it at the
  // reset clock; the image-mode tests check the formula against the image's
  // reset code on the emulated core.
  static constexpr Ticks reset_code_cycles(StaticDataSizes sizes) {
    return 42 + 11 * Ticks{sizes.data_bytes / 4} + 9 * Ticks{sizes.bss_bytes};
  }
  // Core cycles the board image's clock set-up spends up to its first
  // ready-flag poll beyond what its bus accesses cost natively (its calls
  // and the code between the accesses); run() charges them with the reset
  // code, so that the first command leaves at the same time in both modes.
  static constexpr Ticks kClockSetupLeadCycles = 42;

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

// Power-on with the firmware compiled for the host on the chip's native core:
// the clock set-up, then `entry` (the firmware's main), until virtual time
// `until`. Returns at `until`; rethrows a BusFault. Static data of the
// firmware is as the process holds it: one power-on per process (or forked
// child).
void run_native(Chip& chip, int (*entry)(), Ticks until);

// The handler the native core calls for an exception number (15 SysTick,
// 16 + n for IRQ n). By default the function of that slot's handler name in
// the chip's vector table (platform/exception_slots.h), where the program
// defines one; an exception taken without a handler stops the run (the chip
// would hang in its default loop). BusFault for a number the chip lacks.
void set_native_handler(Chip& chip, std::uint32_t exception, void (*handler)());

}  // namespace simchip

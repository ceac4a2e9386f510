// The cycle model of the emulated Cortex-M3: core cycles per instruction
// class, after the processor's instruction timings, for code running from
// flash with the prefetch buffer on.
//
//   data processing, MUL, moves, compares, IT, hints       1
//   MLA, MLS                                               2
//   long multiplies (UMULL, SMULL, UMLAL, SMLAL)           4
//   SDIV, UDIV (2 to 12 by the operands)                   7
//   LDR, STR of one register (any width)                   2
//   LDRD, STRD                                             3
//   LDM, STM, PUSH, POP                                    1 + registers
//   branch taken (B, BL, BX, BLX, CBZ, TBB, a write to PC) + 2 pipeline refill
//   a conditional branch not taken                         1
//   each pipeline refill and each load from flash          + the wait states in FLASH_ACR
//
// Sequential fetches come from the prefetch buffer and cost nothing extra.
// A block of straight-line code ends with its branch, so the cost of a block
// is known when it is translated; whether its closing conditional branch was
// taken is known from where the next block starts.
#pragma once

#include <cstdint>
#include <span>

namespace simchip {

struct BlockCost {
  std::uint32_t instructions = 0;
  std::uint32_t cycles = 0;      // with the closing branch taken, no wait states
  std::uint32_t flash_waits = 0;  // refills and flash loads: each costs the wait states
  // The block ends with a conditional branch: not taken, it costs this much less.
  std::uint32_t untaken_cycles = 0;
  std::uint32_t untaken_waits = 0;
  bool enables_interrupts = false;  // holds a `cpsie i`: a masked interrupt may be taken after it
  bool closes_with_wfi = false;     // its last instruction is `wfi`
};

// The cost of the Thumb instructions in `code` (halfwords, in order); a
// trailing first half of a 32-bit instruction is ignored. `flash` tells
// whether an address lies in flash (a literal load from there waits).
BlockCost block_cost(std::span<const std::uint16_t> code);

// The length of the instruction starting with halfword `first`: 2 or 4 bytes.
constexpr int instruction_length(std::uint16_t first) {
  return (first >> 11) >= 0x1D ? 4 : 2;
}

// `yield`, the architecture's spin-wait hint (a no-op on the Cortex-M3).
inline constexpr std::uint16_t kYield = 0xBF10;
// `wfe`, `wfi` and `cpsie i`, which the core handles around the emulator.
inline constexpr std::uint16_t kWfe = 0xBF20;
inline constexpr std::uint16_t kWfi = 0xBF30;
inline constexpr std::uint16_t kCpsieI = 0xB662;
// `b .`: a branch to itself, where a default handler waits for reset.
inline constexpr std::uint16_t kBranchToSelf = 0xE7FE;

}  // namespace simchip

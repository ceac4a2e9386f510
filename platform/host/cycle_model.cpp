/*
 * Prices a run of Thumb code without executing it. block_cost walks the halfwords, sizes each
 * instruction with instruction_length and hands it to cost16 or cost32, which match bit patterns
 * and fall back to one cycle. Wait states are only counted here, not turned into cycles, so a
 * caller can apply the setting in force when the block runs.
 */
#include "cycle_model.h"

#include <bit>

namespace simchip {

namespace {

constexpr std::uint32_t kRefill = 2;  // pipeline refill after a taken branch

struct Cost {
  std::uint32_t cycles = 1;
  std::uint32_t waits = 0;
  bool conditional_branch = false;
};

Cost branch(bool conditional = false) { return Cost{1 + kRefill, 1, conditional}; }

Cost cost16(std::uint16_t hw) {
  if ((hw >> 11) == 0x1C) return branch();                                // B
  // Condition values 0xE and 0xF are not branches in this encoding, so they fall through to one
  // cycle.
  if ((hw >> 12) == 0xD && ((hw >> 8) & 0xF) < 0xE) return branch(true);  // B<cond>
  if ((hw & 0xFF00) == 0x4700) return branch();                           // BX, BLX
  if ((hw & 0xF500) == 0xB100) return branch(true);                       // CBZ, CBNZ
  if ((hw & 0xFF87) == 0x4687 || (hw & 0xFF87) == 0x4487) return branch();  // MOV PC, ADD PC
  if ((hw & 0xFE00) == 0xBC00) {                                          // POP
    // Bit 8 stands for PC and counts as a register: POP {r4, pc} is 0xBD10, so n = 2 and the cost
    // is 1 + 2 + 2 = 5 cycles with one wait.
    const std::uint32_t n = std::popcount(static_cast<unsigned>(hw & 0x1FF));
    return (hw & 0x100) ? Cost{1 + n + kRefill, 1} : Cost{1 + n};
  }
  if ((hw & 0xFE00) == 0xB400) return Cost{1 + static_cast<std::uint32_t>(std::popcount(static_cast<unsigned>(hw & 0x1FF)))};
  if ((hw >> 12) == 0xC) return Cost{1 + static_cast<std::uint32_t>(std::popcount(static_cast<unsigned>(hw & 0xFF)))};
  if ((hw >> 11) == 0x09) return Cost{2, 1};  // LDR literal: from flash
  if ((hw >> 12) == 0x5 || (hw >> 13) == 0x3 || (hw >> 12) == 0x8 || (hw >> 12) == 0x9) return Cost{2};
  return Cost{};
}

Cost cost32(std::uint16_t hw1, std::uint16_t hw2) {
  if ((hw1 & 0xF800) == 0xF000 && (hw2 & 0x8000)) {
    if ((hw2 & 0x5000) == 0x5000 || (hw2 & 0x5000) == 0x1000) return branch();  // BL, B.W
    // Masking with 0xE drops the lowest condition bit, so both 0xE and 0xF are left to the system
    // instructions below.
    if ((hw2 & 0x5000) == 0x0000 && ((hw1 >> 6) & 0xE) != 0xE) return branch(true);  // B<cond>.W
    return Cost{};  // MSR, MRS, barriers, hints
  }
  if ((hw1 & 0xFE40) == 0xE800) {  // LDM, STM
    const bool load = hw1 & 0x10;
    const std::uint32_t n = std::popcount(static_cast<unsigned>(hw2));
    return (load && (hw2 & 0x8000)) ? Cost{1 + n + kRefill, 1} : Cost{1 + n};
  }
  if ((hw1 & 0xFE40) == 0xE840) {
    // Two waits: one for the table read, one for the refill.
    if ((hw1 & 0xFFF0) == 0xE8D0 && (hw2 & 0xFFE0) == 0xF000) return Cost{2 + 1 + kRefill, 2};  // TBB, TBH
    return Cost{3};  // LDRD, STRD, exclusives
  }
  if ((hw1 & 0xFE00) == 0xF800) {  // single loads and stores
    const bool load = hw1 & 0x10;
    const bool literal = (hw1 & 0xF) == 0xF;
    if (load && (hw2 >> 12) == 0xF && (hw1 & 0x60) != 0) return Cost{2 + kRefill, literal ? 2u : 1u};
    return Cost{2, load && literal ? 1u : 0u};
  }
  if ((hw1 & 0xFF80) == 0xFB00) return Cost{(hw2 >> 12) == 0xF ? 1u : 2u};  // MUL / MLA, MLS
  // Must precede the long multiplies, whose wider mask also matches the divides.
  if ((hw1 & 0xFFD0) == 0xFB90 && (hw2 & 0xF0) == 0xF0) return Cost{7};      // SDIV, UDIV
  if ((hw1 & 0xFF80) == 0xFB80) return Cost{4};                              // long multiplies
  return Cost{};
}

}  // namespace

BlockCost block_cost(std::span<const std::uint16_t> code) {
  BlockCost block;
  Cost last;
  for (std::size_t i = 0; i < code.size();) {
    const int length = instruction_length(code[i]);
    // Stops before code[i + 1] would be read past the end.
    if (length == 4 && i + 1 >= code.size()) break;
    last = length == 4 ? cost32(code[i], code[i + 1]) : cost16(code[i]);
    if (length == 2 && code[i] == kCpsieI) block.enables_interrupts = true;
    block.closes_with_wfi = length == 2 && code[i] == kWfi;
    ++block.instructions;
    block.cycles += last.cycles;
    block.flash_waits += last.waits;
    i += static_cast<std::size_t>(length) / 2;
  }
  // CMP then BNE gives cycles = 1 + 3 = 4 and untaken_cycles = 2, so falling through costs 2.
  if (last.conditional_branch) {
    block.untaken_cycles = kRefill;
    block.untaken_waits = last.waits;
  }
  return block;
}

}  // namespace simchip

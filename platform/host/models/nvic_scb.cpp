#include "nvic_scb.h"

#include "platform/registers.h"

namespace sim {

namespace {

constexpr std::uint32_t kNvicEnd = NVIC_ISER_BASE + 0x400;  // ISER .. the priority bytes
constexpr std::uint32_t kNvicBankStride = NVIC_ICER_BASE - NVIC_ISER_BASE;
constexpr std::uint32_t kPriorityImplemented = 0xF0;  // the top NVIC_PRIO_BITS of a priority byte

// Registers of the SCB that the firmware does not use (so not in the register map).
constexpr std::uint32_t kScbScr = SCB_BASE + 0x10;
constexpr std::uint32_t kScbCcr = SCB_BASE + 0x14;

constexpr std::uint32_t kCpuid = 0x411FC231;  // Cortex-M3 r1p1
constexpr std::uint32_t kAircrVectKey = 0x05FA;
constexpr std::uint32_t kAircrVectKeyStat = 0xFA05;
constexpr std::uint32_t kAircrSysResetReq = 1u << 2;
constexpr std::uint32_t kIcsrPendStSet = 1u << 26;
constexpr std::uint32_t kIcsrPendStClr = 1u << 25;
constexpr std::uint32_t kVtorImplemented = 0x3FFFFF80;

// The first address of the bit bank (ISER, ICER, ...) that holds `address`.
std::uint32_t bank_of(std::uint32_t address) {
  return NVIC_ISER_BASE + (address - NVIC_ISER_BASE) / kNvicBankStride * kNvicBankStride;
}

bool in_shp(std::uint32_t address) {
  return address >= SCB_SHP_BASE && address < SCB_SHP(kSystemPriorityBytes);
}

}  // namespace

// ---- NVIC -------------------------------------------------------------------
std::vector<AddressWindow> NvicModel::windows() const { return {{NVIC_ISER_BASE, kNvicEnd}}; }

std::uint32_t NvicModel::read(std::uint32_t address, int width, Access /*access*/) {
  if (address >= NVIC_IPR_BASE) {
    const std::uint32_t first = address - NVIC_IPR_BASE;
    if (first + static_cast<std::uint32_t>(width) > MEDIUM_DENSITY_IRQ_COUNT + 1) unmapped("read", address, width);
    check_width(address, width, 1 | 4, "read");
    std::uint32_t value = 0;
    for (int i = 0; i < width; ++i) {
      if (first + i < MEDIUM_DENSITY_IRQ_COUNT) value |= static_cast<std::uint32_t>(core_.irq_priority(first + i)) << (8 * i);
    }
    return value;
  }
  check_width(address, width, 4, "read");
  const std::uint32_t bank = bank_of(address);
  const std::uint32_t word = (address - bank) / 4;
  if (word >= kNvicWords) unmapped("read", address, width);
  switch (bank) {
    case NVIC_ISER_BASE:
    case NVIC_ICER_BASE: return core_.enabled_word(word);
    case NVIC_ISPR_BASE:
    case NVIC_ICPR_BASE: {
      std::uint32_t value = core_.pending_latch_word(word);
      for (std::uint32_t bit = 0; bit < 32; ++bit) {
        const std::uint32_t irq = word * 32 + bit;
        if (irq < MEDIUM_DENSITY_IRQ_COUNT && core_.irq_pending(irq)) value |= 1u << bit;
      }
      return value;
    }
    case NVIC_IABR_BASE: {
      const std::uint32_t active = core_.active_exception();
      const std::uint32_t irq = active - EXTERNAL_INTERRUPT_BASE;
      return active >= EXTERNAL_INTERRUPT_BASE && irq / 32 == word ? 1u << (irq % 32) : 0;
    }
    default: unmapped("read", address, width);
  }
}

void NvicModel::write(std::uint32_t address, std::uint32_t value, int width) {
  if (address >= NVIC_IPR_BASE) {
    const std::uint32_t first = address - NVIC_IPR_BASE;
    if (first + static_cast<std::uint32_t>(width) > MEDIUM_DENSITY_IRQ_COUNT + 1) unmapped("write", address, width);
    check_width(address, width, 1 | 4, "write");
    for (int i = 0; i < width; ++i) {
      if (first + i < MEDIUM_DENSITY_IRQ_COUNT) {
        // Only the implemented top bits of a priority byte hold a value.
        core_.set_irq_priority(first + i, static_cast<std::uint8_t>((value >> (8 * i)) & kPriorityImplemented));
      }
    }
    return;
  }
  check_width(address, width, 4, "write");
  const std::uint32_t bank = bank_of(address);
  const std::uint32_t word = (address - bank) / 4;
  if (word >= kNvicWords) unmapped("write", address, width);
  switch (bank) {
    case NVIC_ISER_BASE: core_.enable(word, value); return;
    case NVIC_ICER_BASE: core_.disable(word, value); return;
    case NVIC_ISPR_BASE: core_.set_pending(word, value); return;
    case NVIC_ICPR_BASE: core_.clear_pending(word, value); return;
    default: return;  // IABR is read-only
  }
}

// ---- SCB --------------------------------------------------------------------
// CPUID .. CCR, then the priority bytes, as one window: below the priority
// bytes only an aligned 32-bit access reaches a register, and any other
// faults as "unsupported", as it would outside every model.
std::vector<AddressWindow> ScbModel::windows() const { return {{SCB_CPUID, SCB_SHP(kSystemPriorityBytes)}}; }

std::uint32_t ScbModel::read(std::uint32_t address, int width, Access /*access*/) {
  if (in_shp(address)) {
    check_width(address, width, 1 | 4, "read");
    std::uint32_t value = 0;
    for (int i = 0; i < width; ++i) {
      value |= static_cast<std::uint32_t>(core_.system_priority(address - SCB_SHP_BASE + i)) << (8 * i);
    }
    return value;
  }
  check_width(address, width, 4, "read");
  switch (address) {
    case SCB_CPUID: return kCpuid;
    case SCB_ICSR: return core_.active_exception() | (core_.systick_pending() ? kIcsrPendStSet : 0);
    case SCB_VTOR: return vtor_;
    case SCB_AIRCR: return (kAircrVectKeyStat << 16) | (aircr_prigroup_ << SCB_AIRCR_PRIGROUP_Pos);
    case kScbScr: return scr_;
    case kScbCcr: return ccr_;
    default: unmapped("read", address, width);
  }
}

void ScbModel::write(std::uint32_t address, std::uint32_t value, int width) {
  if (in_shp(address)) {
    check_width(address, width, 1 | 4, "write");
    for (int i = 0; i < width; ++i) {
      core_.set_system_priority(address - SCB_SHP_BASE + i,
                                static_cast<std::uint8_t>((value >> (8 * i)) & kPriorityImplemented));
    }
    return;
  }
  check_width(address, width, 4, "write");
  switch (address) {
    case SCB_ICSR:
      if (value & kIcsrPendStSet) core_.set_systick_pending(true);
      if (value & kIcsrPendStClr) core_.set_systick_pending(false);
      return;
    case SCB_VTOR: vtor_ = value & kVtorImplemented; return;
    case SCB_AIRCR:
      if ((value >> 16) != kAircrVectKey) return;  // writes without the key are ignored
      if (value & kAircrSysResetReq) throw BusFault("system reset requested through AIRCR");
      aircr_prigroup_ = (value & SCB_AIRCR_PRIGROUP) >> SCB_AIRCR_PRIGROUP_Pos;
      return;
    case kScbScr: scr_ = value; return;
    case kScbCcr: ccr_ = value; return;
    default: unmapped("write", address, width);  // CPUID is read-only
  }
}

}  // namespace sim

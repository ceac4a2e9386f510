#include "nvic_scb.h"

#include "platform/registers.h"

namespace simchip {

namespace {

constexpr std::uint32_t kNvicEnd = NVIC_ISER_BASE + 0x400;  // ISER .. the priority bytes
constexpr std::uint32_t kNvicBankStride = NVIC_ICER_BASE - NVIC_ISER_BASE;

// The first address of the bit bank (ISER, ICER, ...) that holds `address`.
std::uint32_t bank_of(std::uint32_t address) {
  return NVIC_ISER_BASE + (address - NVIC_ISER_BASE) / kNvicBankStride * kNvicBankStride;
}

bool in_shp(std::uint32_t address) {
  return address >= SCB_SHP_BASE && address < SCB_SHP(kSystemPriorityBytes);
}

}  // namespace

// ---- NVIC -------------------------------------------------------------------
// The bit banks take words, the priority bytes bytes and words.
std::vector<AddressWindow> NvicModel::windows() {
  return {{NVIC_ISER_BASE, NVIC_IPR_BASE, kWidth32}, {NVIC_IPR_BASE, kNvicEnd, kWidth8 | kWidth32}};
}

std::uint32_t NvicModel::read(std::uint32_t address, int width, Access /*access*/) {
  if (address >= NVIC_IPR_BASE) {
    const std::uint32_t first = address - NVIC_IPR_BASE;
    if (first + static_cast<std::uint32_t>(width) > MEDIUM_DENSITY_IRQ_COUNT + 1) unmapped("read", address, width);
    std::uint32_t value = 0;
    for (int i = 0; i < width; ++i) {
      if (first + i < MEDIUM_DENSITY_IRQ_COUNT) value |= static_cast<std::uint32_t>(core_.irq_priority(first + i)) << (8 * i);
    }
    return value;
  }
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
    for (int i = 0; i < width; ++i) {
      if (first + i < MEDIUM_DENSITY_IRQ_COUNT) {
        // Only the implemented top bits of a priority byte hold a value.
        core_.set_irq_priority(first + i, static_cast<std::uint8_t>((value >> (8 * i)) & NVIC_IPR_IMPLEMENTED));
      }
    }
    return;
  }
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
// CPUID .. CCR take words, the priority bytes bytes and words.
std::vector<AddressWindow> ScbModel::windows() {
  return {{SCB_CPUID, SCB_SHP_BASE, kWidth32},
          {SCB_SHP_BASE, SCB_SHP(kSystemPriorityBytes), kWidth8 | kWidth32},
          {SCB_SHCSR, SCB_BFAR + 4, kWidth32}};
}

std::uint32_t ScbModel::read(std::uint32_t address, int width, Access /*access*/) {
  if (in_shp(address)) {
    std::uint32_t value = 0;
    for (int i = 0; i < width; ++i) {
      value |= static_cast<std::uint32_t>(core_.system_priority(address - SCB_SHP_BASE + i)) << (8 * i);
    }
    return value;
  }
  switch (address) {
    case SCB_CPUID: return SCB_CPUID_CORTEX_M3_R1P1;
    case SCB_ICSR:
      return core_.active_exception() | (core_.systick_pending() ? SCB_ICSR_PENDSTSET : 0) |
             (core_.pendsv_pending() ? SCB_ICSR_PENDSVSET : 0);
    case SCB_VTOR: return vtor_;
    case SCB_AIRCR: return (SCB_AIRCR_VECTKEYSTAT << SCB_AIRCR_VECTKEY_SHIFT) | (aircr_prigroup_ << SCB_AIRCR_PRIGROUP_SHIFT);
    case SCB_SCR: return scr_;
    case SCB_CCR: return ccr_;
    case SCB_SHCSR: return core_.faults.shcsr;
    case SCB_CFSR: return core_.faults.cfsr;
    case SCB_HFSR: return core_.faults.hfsr;
    case SCB_DFSR: return core_.faults.dfsr;
    case SCB_MMFAR: return core_.faults.mmfar;
    case SCB_BFAR: return core_.faults.bfar;
    default: unmapped("read", address, width);
  }
}

void ScbModel::write(std::uint32_t address, std::uint32_t value, int width) {
  if (in_shp(address)) {
    for (int i = 0; i < width; ++i) {
      core_.set_system_priority(address - SCB_SHP_BASE + i,
                                static_cast<std::uint8_t>((value >> (8 * i)) & NVIC_IPR_IMPLEMENTED));
    }
    return;
  }
  switch (address) {
    case SCB_ICSR:
      if (value & SCB_ICSR_PENDSTSET) core_.set_systick_pending(true);
      if (value & SCB_ICSR_PENDSTCLR) core_.set_systick_pending(false);
      if (value & SCB_ICSR_PENDSVSET) core_.set_pendsv_pending(true);
      if (value & SCB_ICSR_PENDSVCLR) core_.set_pendsv_pending(false);
      return;
    case SCB_VTOR: vtor_ = value & SCB_VTOR_TBLOFF; return;
    case SCB_AIRCR:
      if ((value >> SCB_AIRCR_VECTKEY_SHIFT) != SCB_AIRCR_VECTKEY) return;  // writes without the key are ignored
      if (value & SCB_AIRCR_SYSRESETREQ) request_system_reset_(ResetCause::kSoftware);
      aircr_prigroup_ = (value & SCB_AIRCR_PRIGROUP) >> SCB_AIRCR_PRIGROUP_SHIFT;
      return;
    case SCB_SCR: scr_ = value; return;
    case SCB_CCR: ccr_ = value; return;
    case SCB_SHCSR:
      core_.faults.shcsr = value & (SCB_SHCSR_MEMFAULTENA | SCB_SHCSR_BUSFAULTENA | SCB_SHCSR_USGFAULTENA);
      return;
    // The status registers clear the bits written as 1.
    case SCB_CFSR: core_.faults.cfsr &= ~value; return;
    case SCB_HFSR: core_.faults.hfsr &= ~value; return;
    case SCB_DFSR: core_.faults.dfsr &= ~value; return;
    case SCB_MMFAR: core_.faults.mmfar = value; return;
    case SCB_BFAR: core_.faults.bfar = value; return;
    default: unmapped("write", address, width);  // CPUID is read-only
  }
}

// The NVIC's registers are the exception state's (ExceptionState::digest).
void NvicModel::digest(StateHash& /*hash*/) const {}

void ScbModel::digest(StateHash& hash) const {
  for (const std::uint32_t v : {vtor_, aircr_prigroup_, scr_, ccr_}) hash.value(v);
}

}  // namespace simchip

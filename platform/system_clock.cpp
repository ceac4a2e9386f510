#include "platform/system_clock.h"

#include "platform/access.h"
#include "platform/registers.h"

namespace {

// Polls `mask` in `reg` until it reads as `expected` or `polls` reads are spent.
bool wait_for(std::uint32_t reg, std::uint32_t mask, std::uint32_t expected, std::uint32_t polls) {
  for (std::uint32_t i = 0; i < polls; ++i) {
    if ((platform::read32(reg) & mask) == expected) return true;
  }
  return false;
}

// Back to the reset clock tree: internal oscillator, no PLL, every prescaler 1.
void reset_clock_tree() {
  platform::set_bits32(RCC_CR, RCC_CR_HSION);
  platform::clear_bits32(RCC_CFGR, RCC_CFGR_SW | RCC_CFGR_HPRE | RCC_CFGR_PPRE1 | RCC_CFGR_PPRE2 |
                                       RCC_CFGR_ADCPRE | RCC_CFGR_MCO);
  platform::clear_bits32(RCC_CR, RCC_CR_HSEON | RCC_CR_CSSON | RCC_CR_PLLON);
  platform::clear_bits32(RCC_CR, RCC_CR_HSEBYP);
  platform::clear_bits32(RCC_CFGR,
                         RCC_CFGR_PLLSRC | RCC_CFGR_PLLXTPRE | RCC_CFGR_PLLMULL | RCC_CFGR_USBPRE);
  platform::write32(RCC_CIR, RCC_CIR_CLEAR_ALL);
}

bool start_pll_from_crystal() {
  std::uint32_t acr = platform::read32(FLASH_ACR);
  acr = (acr & ~FLASH_ACR_LATENCY) | FLASH_ACR_PRFTBE | FLASH_ACR_LATENCY_2;
  platform::write32(FLASH_ACR, acr);

  std::uint32_t cfgr = platform::read32(RCC_CFGR);
  cfgr &= ~(RCC_CFGR_HPRE | RCC_CFGR_PPRE2 | RCC_CFGR_PPRE1);
  cfgr |= RCC_CFGR_HPRE_DIV1 | RCC_CFGR_PPRE2_DIV1 | RCC_CFGR_PPRE1_DIV2;
  cfgr &= ~(RCC_CFGR_PLLSRC | RCC_CFGR_PLLXTPRE | RCC_CFGR_PLLMULL);
  cfgr |= RCC_CFGR_PLLSRC | RCC_CFGR_PLLMULL9;
  platform::write32(RCC_CFGR, cfgr);

  platform::set_bits32(RCC_CR, RCC_CR_PLLON);
  if (!wait_for(RCC_CR, RCC_CR_PLLRDY, RCC_CR_PLLRDY, PLL_STARTUP_POLLS)) return false;

  cfgr = platform::read32(RCC_CFGR);
  platform::write32(RCC_CFGR, (cfgr & ~RCC_CFGR_SW) | RCC_CFGR_SW_PLL);
  return wait_for(RCC_CFGR, RCC_CFGR_SWS, RCC_CFGR_SWS_PLL, PLL_STARTUP_POLLS);
}

}  // namespace

extern "C" void SystemInit() {
  reset_clock_tree();
  platform::set_bits32(RCC_CR, RCC_CR_HSEON);
  if (wait_for(RCC_CR, RCC_CR_HSERDY, RCC_CR_HSERDY, HSE_STARTUP_POLLS)) {
    // A PLL that does not lock leaves the chip where a missing crystal would.
    if (!start_pll_from_crystal()) reset_clock_tree();
  }
  platform::write32(SCB_VTOR, FLASH_BASE);
}

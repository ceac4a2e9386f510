/*
 * Switches peripheral clocks and resets by mask, and computes the clock frequencies. The query
 * reads CFGR once, so all its results come from the same settings, then follows the clock tree
 * down: SYSCLK gives HCLK, HCLK gives both PCLKs, and PCLK2 gives ADCCLK. The oscillators count at
 * their nominal values; nothing is measured.
 */
#include "platform/rcc.h"

#include "platform/access.h"

namespace {

void set_or_clear(std::uint32_t reg, std::uint32_t mask, FunctionalState state) {
  if (state != DISABLE) {
    platform::set_bits32(reg, mask);
  } else {
    platform::clear_bits32(reg, mask);
  }
}

// AHB prescaler field values 8..15 divide by 2, 4, 8, 16, 64, 128, 256, 512
// (there is no 32); 0..7 do not divide.
constexpr std::uint8_t kAhbShift[16] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 6, 7, 8, 9};
// APB prescaler field values 4..7 divide by 2, 4, 8, 16; 0..3 do not divide.
constexpr std::uint8_t kApbShift[8] = {0, 0, 0, 0, 1, 2, 3, 4};
// ADC prescaler field values divide PCLK2 by 2, 4, 6, 8.
constexpr std::uint8_t kAdcDivider[4] = {2, 4, 6, 8};
constexpr std::uint32_t kPllMulFieldMax = 14;  // 14 and 15 both multiply by 16
constexpr std::uint32_t kPllMulOffset = 2;

// Goes by SWS, the source the hardware reports in use, not by the SW request, which may not have
// taken effect yet.
std::uint32_t sysclk_frequency(std::uint32_t cfgr) {
  switch (cfgr & RCC_CFGR_SWS) {
    case RCC_CFGR_SWS_HSE:
      return HSE_VALUE;
    case RCC_CFGR_SWS_PLL: {
      std::uint32_t field = (cfgr & RCC_CFGR_PLLMULL) >> RCC_CFGR_PLLMULL_SHIFT;
      if (field > kPllMulFieldMax) field = kPllMulFieldMax;
      // Field 7 multiplies by 9, so an undivided 8 MHz crystal gives 72 MHz.
      const std::uint32_t mul = field + kPllMulOffset;
      // The HSI reaches the PLL only halved, as 4 MHz.
      std::uint32_t input = HSI_VALUE / 2;
      if ((cfgr & RCC_CFGR_PLLSRC) != 0) {
        input = (cfgr & RCC_CFGR_PLLXTPRE) != 0 ? HSE_VALUE / 2 : HSE_VALUE;
      }
      return input * mul;
    }
    default:
      return HSI_VALUE;
  }
}

}  // namespace

void RCC_APB2PeriphClockCmd(std::uint32_t periph, FunctionalState state) {
  set_or_clear(RCC_APB2ENR, periph, state);
}

void RCC_APB1PeriphClockCmd(std::uint32_t periph, FunctionalState state) {
  set_or_clear(RCC_APB1ENR, periph, state);
}

void RCC_APB2PeriphResetCmd(std::uint32_t periph, FunctionalState state) {
  set_or_clear(RCC_APB2RSTR, periph, state);
}

void RCC_APB1PeriphResetCmd(std::uint32_t periph, FunctionalState state) {
  set_or_clear(RCC_APB1RSTR, periph, state);
}

void RCC_GetClocksFreq(RCC_ClocksTypeDef* clocks) {
  const std::uint32_t cfgr = platform::read32(RCC_CFGR);
  clocks->SYSCLK_Frequency = sysclk_frequency(cfgr);
  clocks->HCLK_Frequency =
      clocks->SYSCLK_Frequency >> kAhbShift[(cfgr & RCC_CFGR_HPRE) >> RCC_CFGR_HPRE_SHIFT];
  // With HCLK at 72 MHz, field value 4 shifts by 1 and gives 36 MHz.
  clocks->PCLK1_Frequency =
      clocks->HCLK_Frequency >> kApbShift[(cfgr & RCC_CFGR_PPRE1) >> RCC_CFGR_PPRE1_SHIFT];
  clocks->PCLK2_Frequency =
      clocks->HCLK_Frequency >> kApbShift[(cfgr & RCC_CFGR_PPRE2) >> RCC_CFGR_PPRE2_SHIFT];
  // A division, since 6 is no power of two: 72 MHz with field 2 gives 12 MHz.
  clocks->ADCCLK_Frequency = clocks->PCLK2_Frequency / kAdcDivider[(cfgr & RCC_CFGR_ADCPRE) >> RCC_CFGR_ADCPRE_SHIFT];
}

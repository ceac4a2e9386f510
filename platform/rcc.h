// Clock enables and the clock query.
#pragma once

#include <cstdint>

#include "platform/registers.h"
#include "platform/types.h"

// Peripheral masks: bit positions in APB2ENR / APB1ENR.
inline constexpr std::uint32_t RCC_APB2Periph_AFIO = RCC_APB2ENR_AFIOEN;
inline constexpr std::uint32_t RCC_APB2Periph_GPIOA = RCC_APB2ENR_IOPAEN;
inline constexpr std::uint32_t RCC_APB2Periph_GPIOB = RCC_APB2ENR_IOPBEN;
inline constexpr std::uint32_t RCC_APB2Periph_GPIOC = RCC_APB2ENR_IOPCEN;
inline constexpr std::uint32_t RCC_APB2Periph_USART1 = RCC_APB2ENR_USART1EN;
inline constexpr std::uint32_t RCC_APB1Periph_USART2 = RCC_APB1ENR_USART2EN;
inline constexpr std::uint32_t RCC_APB1Periph_USART3 = RCC_APB1ENR_USART3EN;

// The clock frequencies in Hz, as the clock registers set them.
struct RCC_ClocksTypeDef {
  std::uint32_t SYSCLK_Frequency;
  std::uint32_t HCLK_Frequency;
  std::uint32_t PCLK1_Frequency;
  std::uint32_t PCLK2_Frequency;
  std::uint32_t ADCCLK_Frequency;
};

// Switches the clocks of the peripherals in `periph` on (ENABLE) or off;
// the clocks of other peripherals are left as they were.
void RCC_APB2PeriphClockCmd(std::uint32_t periph, FunctionalState state);
void RCC_APB1PeriphClockCmd(std::uint32_t periph, FunctionalState state);

// Holds the peripherals in `periph` in reset (ENABLE) or lets them go.
void RCC_APB2PeriphResetCmd(std::uint32_t periph, FunctionalState state);
void RCC_APB1PeriphResetCmd(std::uint32_t periph, FunctionalState state);

// Fills `clocks` from the clock settings in force (source switch status,
// PLL source and multiplier, bus prescalers).
void RCC_GetClocksFreq(RCC_ClocksTypeDef* clocks);

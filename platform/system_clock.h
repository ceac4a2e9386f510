// Clock set-up run by the reset entry before main.
#pragma once

#include <cstdint>

// How often the crystal's ready flag is read before the chip stays on the
// internal oscillator.
inline constexpr std::uint32_t HSE_STARTUP_POLLS = 1280;
// Bound for the PLL lock and the clock switch (a lock takes microseconds).
inline constexpr std::uint32_t PLL_STARTUP_POLLS = 0x10000;

// Switches the crystal on. When it reports ready within HSE_STARTUP_POLLS
// reads: flash prefetch on with two wait states, HCLK = SYSCLK, PCLK2 = HCLK,
// PCLK1 = HCLK / 2, PLL from the crystal x 9, then SYSCLK from the PLL (72 MHz).
// Otherwise every clock stays at the internal 8 MHz oscillator with every
// prescaler 1. Last, points the vector table offset at the start of flash.
extern "C" void SystemInit();

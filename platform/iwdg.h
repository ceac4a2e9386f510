// The independent watchdog: once started it resets the chip unless its
// counter is reloaded within its timeout; nothing stops it but a reset.
#pragma once

#include <cstdint>

// Freezes the watchdog while a debugger halts the core, sets the prescaler
// field (IWDG_PR: n divides the LSI by 4 * 2^n) and the reload value (at most IWDG_RLR_MAX),
// loads the counter and starts it.
void IWDG_Start(std::uint32_t prescaler, std::uint32_t reload);

// Reloads the counter once the watchdog runs; before IWDG_Start it does
// nothing (no register access), so code that runs before start-up ends or
// without a watchdog may call it freely.
void IWDG_ReloadCounter();

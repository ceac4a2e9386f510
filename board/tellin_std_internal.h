// Seams of the board library for its tests: the tick start for a given HCLK,
// so that clock rates the simulated clock tree cannot produce can be tried,
// and the rule by which a wait feeds the watchdog.
#pragma once

#include <cstdint>

// What SysTickConfig does once it has read HCLK (in Hz).
void SysTickConfigFor(std::uint32_t hclk);

// True when the tick reading `now` differs from the last one seen, which it
// then becomes: a wait reloads the watchdog on each such reading, so only a
// tick that advances keeps it alive.
bool tick_moved(std::uint32_t* seen, std::uint32_t now);

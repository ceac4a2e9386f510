// Seam of the board library for its tests: the tick start for a given HCLK,
// so that clock rates the simulated clock tree cannot produce can be tried.
#pragma once

#include <cstdint>

// What SysTickConfig does once it has read HCLK (in Hz).
void SysTickConfigFor(std::uint32_t hclk);

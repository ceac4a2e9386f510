// Host backend of the register access primitives: every call goes to the
// simulated chip that is powered on (simchip::Chip). With no chip powered on, or
// for an address that no peripheral model claims, the call throws
// simchip::BusFault, which stops the run with the address.
#pragma once

#include <cstdint>

namespace platform {

std::uint32_t read32(std::uint32_t address);
void write32(std::uint32_t address, std::uint32_t value);
std::uint16_t read16(std::uint32_t address);
void write16(std::uint32_t address, std::uint16_t value);
std::uint8_t read8(std::uint32_t address);
void write8(std::uint32_t address, std::uint8_t value);

// Lets virtual time run on to the next event and takes pending interrupts.
void cpu_relax();

}  // namespace platform

// Register access primitives: the only way firmware code reaches a peripheral.
//
// Every function takes a bus address (a register or a bit-band alias word).
// On the chip each call compiles to exactly one volatile load or store of the
// given width; on the host it goes to the simulated bus, which stops the run
// on an address that no peripheral model claims.
//
//   uint32_t read32(uint32_t address);   void write32(uint32_t address, uint32_t value);
//   uint16_t read16(uint32_t address);   void write16(uint32_t address, uint16_t value);
//   uint8_t  read8(uint32_t address);    void write8(uint32_t address, uint8_t value);
//
// cpu_relax() belongs in the body of every busy-wait loop that polls RAM (the
// tick counter, the receive queue): on the chip it does nothing, on the host it
// lets virtual time run on to the next event and takes pending interrupts.
#pragma once

// The backend the build selects names its header in DOSING_ACCESS_BACKEND
// (platform/host/access_backend.h or platform/stm32f103/access_backend.h):
// the backend folders themselves are not on the firmware's include path.
#include DOSING_ACCESS_BACKEND

namespace platform {

// Read-modify-write helpers, built on the primitives (two bus accesses each).
inline void set_bits32(std::uint32_t address, std::uint32_t mask) {
  write32(address, read32(address) | mask);
}
inline void clear_bits32(std::uint32_t address, std::uint32_t mask) {
  write32(address, read32(address) & ~mask);
}
inline void set_bits16(std::uint32_t address, std::uint16_t mask) {
  write16(address, static_cast<std::uint16_t>(read16(address) | mask));
}
inline void clear_bits16(std::uint32_t address, std::uint16_t mask) {
  write16(address, static_cast<std::uint16_t>(read16(address) & ~mask));
}

}  // namespace platform

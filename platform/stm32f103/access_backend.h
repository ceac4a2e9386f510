// Chip backend of the register access primitives: one volatile access each.
#pragma once

#include <cstdint>

namespace platform {

inline std::uint32_t read32(std::uint32_t address) {
  return *reinterpret_cast<volatile std::uint32_t*>(address);
}
inline void write32(std::uint32_t address, std::uint32_t value) {
  *reinterpret_cast<volatile std::uint32_t*>(address) = value;
}
inline std::uint16_t read16(std::uint32_t address) {
  return *reinterpret_cast<volatile std::uint16_t*>(address);
}
inline void write16(std::uint32_t address, std::uint16_t value) {
  *reinterpret_cast<volatile std::uint16_t*>(address) = value;
}
inline std::uint8_t read8(std::uint32_t address) {
  return *reinterpret_cast<volatile std::uint8_t*>(address);
}
inline void write8(std::uint32_t address, std::uint8_t value) {
  *reinterpret_cast<volatile std::uint8_t*>(address) = value;
}

// The architecture's spin-wait hint (a no-op on the Cortex-M3): the loop
// around it re-reads volatile memory; an emulator takes it as a wait.
inline void cpu_relax() { __asm__ volatile("yield"); }

}  // namespace platform

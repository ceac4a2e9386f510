// The access primitives of the host backend: each goes to the chip on the bus,
// its path through the bus inlined here (chip_impl.h).
#include "access_backend.h"

#include <cstdio>

#include "chip.h"
#include "chip_impl.h"

namespace platform {

namespace {

[[noreturn]] void no_chip(std::uint32_t address) {
  char text[80];
  std::snprintf(text, sizeof text, "register access at 0x%08X with no chip powered on", address);
  throw simchip::BusFault(text);
}

simchip::Chip::Impl& bus(std::uint32_t address) {
  simchip::Chip* chip = simchip::Chip::current();
  if (chip == nullptr) [[unlikely]] no_chip(address);
  return chip->impl();
}

}  // namespace

std::uint32_t read32(std::uint32_t address) { return bus(address).read(address, 4); }
void write32(std::uint32_t address, std::uint32_t value) { bus(address).write(address, value, 4); }
std::uint16_t read16(std::uint32_t address) { return static_cast<std::uint16_t>(bus(address).read(address, 2)); }
void write16(std::uint32_t address, std::uint16_t value) { bus(address).write(address, value, 2); }
std::uint8_t read8(std::uint32_t address) { return static_cast<std::uint8_t>(bus(address).read(address, 1)); }
void write8(std::uint32_t address, std::uint8_t value) { bus(address).write(address, value, 1); }

void cpu_relax() {
  if (simchip::Chip* chip = simchip::Chip::current()) chip->impl().relax();
}

}  // namespace platform

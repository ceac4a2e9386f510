/*
 * Builds the bus fault messages: both throwing functions give the operation, width in bits and
 * address.
 */
#include "peripheral_model.h"

#include <cstdio>

namespace simchip {

std::string hex(std::uint32_t value) {
  // Eight digits, the prefix and the terminator take 11 of the 16 bytes.
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

void unmapped(const char* op, std::uint32_t address, int width) {
  throw BusFault(std::string("unmapped ") + op + std::to_string(width * 8) + " at " + hex(address));
}

void unsupported(const char* op, std::uint32_t address, int width) {
  throw BusFault(std::string("unsupported ") + op + std::to_string(width * 8) + " at " + hex(address));
}

}  // namespace simchip

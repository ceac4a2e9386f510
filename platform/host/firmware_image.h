// A board image as the emulated core loads it: the loadable bytes of an ELF
// file at their load addresses (where flash-stlink programs them) and the
// symbols the image publishes (stack bounds for the high-water mark).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace simchip {

// A file that is not a 32-bit little-endian ARM ELF executable, or one that
// cannot be read. The message names the file.
struct ImageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct ImageSegment {
  std::uint32_t address;  // load (physical) address
  std::vector<std::uint8_t> bytes;
};

struct FirmwareImage {
  std::string origin;  // the file, for messages
  std::vector<ImageSegment> segments;
  std::map<std::string, std::uint32_t, std::less<>> symbols;

  std::optional<std::uint32_t> symbol(std::string_view name) const;

  // Reads the PT_LOAD segments (their file bytes, at their physical
  // addresses) and the symbol table. Throws ImageError, also for a file
  // beyond the bounds of any board image (its size, the bytes to load, the
  // count and length of its symbols), so any file is read in little time and
  // memory.
  static FirmwareImage load_elf(const std::string& path);
};

}  // namespace simchip

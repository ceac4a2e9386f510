#include "firmware_image.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace sim {

namespace {

// ELF32 layout (System V ABI, ARM supplement): only what loading needs.
constexpr std::uint8_t kElfClass32 = 1;
constexpr std::uint8_t kElfDataLittle = 1;
constexpr std::uint16_t kElfTypeExec = 2;
constexpr std::uint16_t kElfMachineArm = 40;
constexpr std::uint32_t kProgramLoad = 1;     // PT_LOAD
constexpr std::uint32_t kSectionSymbols = 2;  // SHT_SYMTAB
constexpr std::size_t kHeaderSize = 52;
constexpr std::size_t kProgramHeaderSize = 32;
constexpr std::size_t kSectionHeaderSize = 40;
constexpr std::size_t kSymbolSize = 16;

class Reader {
 public:
  Reader(const std::vector<std::uint8_t>& bytes, const std::string& origin) : bytes_(bytes), origin_(origin) {}

  std::uint32_t u32(std::size_t at) const { return u16(at) | static_cast<std::uint32_t>(u16(at + 2)) << 16; }
  std::uint16_t u16(std::size_t at) const {
    need(at, 2);
    return static_cast<std::uint16_t>(bytes_[at] | bytes_[at + 1] << 8);
  }
  std::uint8_t u8(std::size_t at) const {
    need(at, 1);
    return bytes_[at];
  }
  void need(std::size_t at, std::size_t size) const {
    if (at > bytes_.size() || size > bytes_.size() - at) fail("truncated");
  }
  std::string string(std::size_t at) const {
    std::string text;
    while (u8(at) != 0) text += static_cast<char>(bytes_[at++]);
    return text;
  }
  [[noreturn]] void fail(const std::string& why) const { throw ImageError(origin_ + ": not a board image (" + why + ")"); }

  const std::vector<std::uint8_t>& bytes_;
  const std::string& origin_;
};

}  // namespace

std::optional<std::uint32_t> FirmwareImage::symbol(std::string_view name) const {
  const auto it = symbols.find(name);
  if (it == symbols.end()) return std::nullopt;
  return it->second;
}

FirmwareImage FirmwareImage::load_elf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ImageError(path + ": cannot be read");
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const Reader r(bytes, path);
  r.need(0, kHeaderSize);
  if (std::memcmp(bytes.data(), "\x7f" "ELF", 4) != 0) r.fail("no ELF header");
  if (r.u8(4) != kElfClass32 || r.u8(5) != kElfDataLittle) r.fail("not 32-bit little-endian");
  if (r.u16(16) != kElfTypeExec || r.u16(18) != kElfMachineArm) r.fail("not an ARM executable");

  FirmwareImage image;
  image.origin = path;
  const std::uint32_t phoff = r.u32(28);
  const std::uint16_t phnum = r.u16(44);
  for (std::uint16_t i = 0; i < phnum; ++i) {
    const std::size_t ph = phoff + i * kProgramHeaderSize;
    if (r.u32(ph) != kProgramLoad) continue;
    const std::uint32_t offset = r.u32(ph + 4);
    const std::uint32_t paddr = r.u32(ph + 12);
    const std::uint32_t filesz = r.u32(ph + 16);
    if (filesz == 0) continue;
    r.need(offset, filesz);
    image.segments.push_back(ImageSegment{
        paddr, std::vector<std::uint8_t>(bytes.begin() + offset, bytes.begin() + offset + filesz)});
  }
  if (image.segments.empty()) r.fail("no loadable segment");

  const std::uint32_t shoff = r.u32(32);
  const std::uint16_t shnum = r.u16(48);
  for (std::uint16_t i = 0; i < shnum; ++i) {
    const std::size_t sh = shoff + i * kSectionHeaderSize;
    if (r.u32(sh + 4) != kSectionSymbols) continue;
    const std::uint32_t offset = r.u32(sh + 16);
    const std::uint32_t size = r.u32(sh + 20);
    const std::uint32_t link = r.u32(sh + 24);
    const std::uint32_t strings = r.u32(shoff + link * kSectionHeaderSize + 16);
    for (std::uint32_t s = 0; s + kSymbolSize <= size; s += kSymbolSize) {
      const std::uint32_t name = r.u32(offset + s);
      if (name != 0) image.symbols.emplace(r.string(strings + name), r.u32(offset + s + 4));
    }
  }
  return image;
}

}  // namespace sim

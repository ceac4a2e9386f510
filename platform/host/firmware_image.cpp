/*
 * Turns an ELF executable on disk into the segments to place in memory and a name-to-value symbol
 * table. load_elf first takes the whole file into memory under a size bound, then checks the
 * header, copies the loadable segments and finally gathers symbols. Every header field is fetched
 * through Reader, which checks the offset against the file's length and throws ImageError on a bad
 * one, so a malformed file yields no partial image. A file without a symbol table still loads;
 * symbol() then finds nothing.
 */
#include "firmware_image.h"

#include <cstring>
#include <fstream>

namespace simchip {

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

// Bounds that keep reading any file fast and small; a board image of the
// largest STM32F1 (1 MiB of flash) with its debugging sections fits well
// within them. Every symbol table entry read counts, so that many section
// headers naming one table cost no more.
constexpr std::size_t kMaxFileSize = 64u << 20;
constexpr std::size_t kMaxLoadable = 1u << 20;
constexpr std::size_t kMaxSymbolName = 256;
constexpr std::size_t kMaxSymbols = 100'000;

// Holds references only, so the byte vector and the path must outlive it, and the vector must have
// its final contents before parsing starts.
class Reader {
 public:
  Reader(const std::vector<std::uint8_t>& bytes, const std::string& origin) : bytes_(bytes), origin_(origin) {}

  // Each half is bounds-checked by its own u16 call. Bytes 78 56 34 12 give 0x5678 | 0x1234 << 16
  // = 0x12345678.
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
    // Testing `at` first keeps the subtraction from wrapping, and no sum is formed that could
    // overflow. With 100 bytes, at 98 and size 4: 4 > 2, so it fails.
    if (at > bytes_.size() || size > bytes_.size() - at) fail("truncated");
  }
  // The NUL-terminated name at `at`, which must end within [at, end).
  std::string string(std::size_t at, std::size_t end) const {
    std::string text;
    for (;; ++at) {
      if (at >= end) fail("a symbol name runs past its string table");
      if (u8(at) == 0) return text;
      // Tested before appending, so a name of exactly 256 characters passes if a NUL follows.
      if (text.size() == kMaxSymbolName) fail("a symbol name longer than " + std::to_string(kMaxSymbolName) + " bytes");
      text += static_cast<char>(bytes_[at]);
    }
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
  // Read in pieces up to the bound, so that neither a huge file nor an
  // endless one (a FIFO, /dev/zero) is taken whole.
  std::vector<std::uint8_t> bytes;
  constexpr std::size_t kPiece = 1u << 16;
  // A file of exactly the maximum size gets one more read, which tells it apart from a larger one.
  while (in && bytes.size() <= kMaxFileSize) {
    const std::size_t had = bytes.size();
    bytes.resize(had + kPiece);
    in.read(reinterpret_cast<char*>(bytes.data() + had), kPiece);
    // Cuts the piece back to what arrived; a short read also sets the stream's fail state, which
    // ends the loop.
    bytes.resize(had + static_cast<std::size_t>(in.gcount()));
  }
  // Reaching the end of the file sets eofbit and failbit but not badbit, so only a real read error
  // throws here.
  if (in.bad()) throw ImageError(path + ": cannot be read");
  const Reader r(bytes, path);
  if (bytes.size() > kMaxFileSize) r.fail("larger than " + std::to_string(kMaxFileSize >> 20) + " MiB");
  r.need(0, kHeaderSize);
  if (std::memcmp(bytes.data(), "\x7f" "ELF", 4) != 0) r.fail("no ELF header");
  if (r.u8(4) != kElfClass32 || r.u8(5) != kElfDataLittle) r.fail("not 32-bit little-endian");
  if (r.u16(16) != kElfTypeExec || r.u16(18) != kElfMachineArm) r.fail("not an ARM executable");

  FirmwareImage image;
  image.origin = path;
  const std::uint32_t phoff = r.u32(28);
  const std::uint16_t phnum = r.u16(44);
  std::size_t loadable = 0;
  for (std::uint16_t i = 0; i < phnum; ++i) {
    const std::size_t ph = std::size_t{phoff} + std::size_t{i} * kProgramHeaderSize;
    if (r.u32(ph) != kProgramLoad) continue;
    const std::uint32_t offset = r.u32(ph + 4);
    // The physical address is where the bytes are stored: for initialised data that is its copy in
    // flash, not its run-time place in RAM.
    const std::uint32_t paddr = r.u32(ph + 12);
    const std::uint32_t filesz = r.u32(ph + 16);
    // A segment with no bytes in the file, such as zero-initialised RAM, has nothing to copy.
    if (filesz == 0) continue;
    r.need(offset, filesz);
    loadable += filesz;
    // Checked before the copy, on the running total of all segments.
    if (loadable > kMaxLoadable) r.fail("more than " + std::to_string(kMaxLoadable >> 10) + " KiB to load");
    image.segments.push_back(ImageSegment{
        paddr, std::vector<std::uint8_t>(bytes.begin() + offset, bytes.begin() + offset + filesz)});
  }
  if (image.segments.empty()) r.fail("no loadable segment");

  const std::uint32_t shoff = r.u32(32);
  const std::uint16_t shnum = r.u16(48);
  std::size_t entries = 0;
  for (std::uint16_t i = 0; i < shnum; ++i) {
    const std::size_t sh = std::size_t{shoff} + std::size_t{i} * kSectionHeaderSize;
    if (r.u32(sh + 4) != kSectionSymbols) continue;
    const std::uint32_t offset = r.u32(sh + 16);
    const std::uint32_t size = r.u32(sh + 20);
    const std::uint32_t link = r.u32(sh + 24);
    // The link field is the index of the section holding this table's names.
    if (link >= shnum) r.fail("a symbol table without its string table");
    const std::size_t strings_header = shoff + std::size_t{link} * kSectionHeaderSize;
    const std::uint32_t strings = r.u32(strings_header + 16);
    const std::uint32_t strings_size = r.u32(strings_header + 20);
    r.need(strings, strings_size);
    r.need(offset, size);
    // A trailing partial entry is ignored: size 40 reads entries at 0 and 16 and leaves the last 8
    // bytes.
    for (std::uint32_t s = 0; s + kSymbolSize <= size; s += kSymbolSize) {
      if (++entries > kMaxSymbols) r.fail("more than " + std::to_string(kMaxSymbols) + " symbols");
      const std::uint32_t name = r.u32(offset + s);
      // Name offset 0 means the symbol has no name; it has already counted towards the limit.
      if (name == 0) continue;
      if (name >= strings_size) r.fail("a symbol name outside its string table");
      // The value is kept as stored, so a Thumb function's has bit 0 set.
      image.symbols.emplace(r.string(std::size_t{strings} + name, std::size_t{strings} + strings_size),
                            r.u32(offset + s + 4));
    }
  }
  return image;
}

}  // namespace simchip

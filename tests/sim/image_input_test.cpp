// Board images dosing-sim refuses: any file is read in little time and
// memory, and every refusal, by the ELF reader or by the emulated core that
// loads it, stops the program with bad input and leaves nothing behind.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "tests/sim/program_run.h"

namespace {

// A 32-bit little-endian ARM executable: one PT_LOAD segment and, when
// `symbols` is not empty, a symbol table whose names are offsets into
// `strings`.
struct ElfFile {
  // The default address is one the loader accepts. Another one, such as 0x30000000, makes the
  // emulated core refuse the segment.
  std::uint32_t load_address = 0x08000000;
  std::vector<std::uint8_t> payload = std::vector<std::uint8_t>(64, 0);
  std::uint32_t extra_file_size = 0;  // filesz beyond the payload's bytes
  std::string strings;
  // Each entry becomes the first word of a 16-byte symbol, its name offset. The other twelve bytes
  // stay zero.
  std::vector<std::uint32_t> symbols;
  // The written table has section 0 empty, section 1 the symbols and section 2 their strings, so 2
  // is the right link and 9 names a section that does not exist.
  std::uint32_t string_table_link = 2;

  // Lays the parts out back to back: header, program header, payload, symbols, strings, sections.
  // With the default payload, one symbol and nine bytes of strings, the payload is at 84, the
  // symbols at 148, the strings at 164 and the sections at 173, 293 bytes in all.
  std::vector<std::uint8_t> bytes() const {
    std::vector<std::uint8_t> out;
    const auto u16 = [&](std::size_t at, std::uint32_t v) {
      out[at] = static_cast<std::uint8_t>(v);
      out[at + 1] = static_cast<std::uint8_t>(v >> 8);
    };
    const auto u32 = [&](std::size_t at, std::uint32_t v) {
      u16(at, v & 0xFFFF);
      u16(at + 2, v >> 16);
    };
    constexpr std::size_t kHeader = 52, kProgramHeader = 32, kSection = 40, kSymbol = 16;
    const std::size_t payload_at = kHeader + kProgramHeader;
    const std::size_t symbols_at = payload_at + payload.size();
    const std::size_t strings_at = symbols_at + symbols.size() * kSymbol;
    const std::size_t sections_at = strings_at + strings.size();
    const bool with_symbols = !symbols.empty();
    // The full size must be set before the first write, because u16 and u32 index into `out`
    // without growing it. Fields not written below stay zero.
    out.assign(sections_at + (with_symbols ? 3 * kSection : 0), 0);
    const char ident[] = {0x7f, 'E', 'L', 'F', 1, 1, 1};
    std::copy(std::begin(ident), std::end(ident), out.begin());
    u16(16, 2);   // executable
    u16(18, 40);  // ARM
    u32(20, 1);
    u32(28, kHeader);
    u32(32, with_symbols ? static_cast<std::uint32_t>(sections_at) : 0);
    u16(40, kHeader);
    u16(42, kProgramHeader);
    u16(44, 1);
    u16(46, kSection);
    u16(48, with_symbols ? 3 : 0);
    u32(kHeader, 1);  // PT_LOAD
    u32(kHeader + 4, payload_at);
    u32(kHeader + 8, load_address);
    u32(kHeader + 12, load_address);
    // Only the size stated in the header grows by extra_file_size, not the file. With 4096 extra
    // the segment claims 4160 bytes while 64 are there.
    u32(kHeader + 16, static_cast<std::uint32_t>(payload.size()) + extra_file_size);
    std::copy(payload.begin(), payload.end(), out.begin() + payload_at);
    for (std::size_t i = 0; i < symbols.size(); ++i) u32(symbols_at + i * kSymbol, symbols[i]);
    std::copy(strings.begin(), strings.end(), out.begin() + strings_at);
    if (with_symbols) {
      // Section 0 is left all zero, as ELF reserves it, so the symbol table starts one entry in.
      const std::size_t symtab = sections_at + kSection, strtab = symtab + kSection;
      u32(symtab + 4, 2);  // SHT_SYMTAB
      u32(symtab + 16, symbols_at);
      u32(symtab + 20, symbols.size() * kSymbol);
      u32(symtab + 24, string_table_link);
      u32(strtab + 4, 3);  // SHT_STRTAB
      u32(strtab + 16, strings_at);
      u32(strtab + 20, strings.size());
    }
    return out;
  }
};

// The payload's first words: the initial stack pointer and the reset vector.
std::vector<std::uint8_t> vectors(std::uint32_t stack_pointer) {
  std::vector<std::uint8_t> words(64, 0);
  for (int k = 0; k < 4; ++k) words[k] = static_cast<std::uint8_t>(stack_pointer >> (8 * k));
  // Together with the zero bytes between them these give the little-endian reset vector
  // 0x08000041, whose set bit 0 marks Thumb code.
  words[4] = 0x41;
  words[7] = 0x08;
  return words;
}

struct ImageCase {
  const char* name;
  ElfFile elf;
  const char* message;
};

ElfFile names_sharing_one_long_string() {
  // 60,000 names, each a suffix of one string of 1.9 MB: read whole they
  // would ask for tens of GB.
  ElfFile elf;
  elf.strings = "\0" + std::string(1'900'000, 'n') + '\0';
  // The offsets 1 to 60,000 stay inside the string and each name runs to its end, so even the
  // shortest has 1,840,000 characters. The count is below the limit of 100,000 symbols, so the
  // name length is what gets refused.
  for (std::uint32_t i = 0; i < 60'000; ++i) elf.symbols.push_back(1 + i);
  return elf;
}

ElfFile with_symbols(std::size_t count) {
  ElfFile elf;
  // The length is given because the literal holds zero bytes: a plain C string would end at the
  // first one. Offset 1 is the start of "_estack", the name every symbol here gets.
  elf.strings = std::string("\0_estack\0", 9);
  elf.symbols.assign(count, 1);
  return elf;
}

// Works on its own copy, so a table entry states only how it departs from a valid starting file.
ElfFile with(ElfFile elf, auto change) {
  change(elf);
  return elf;
}

// GoogleTest calls this to show a parameter; without it a failure would not print the case by its
// name.
void PrintTo(const ImageCase& c, std::ostream* out) { *out << c.name; }

class RefusedImage : public ::testing::TestWithParam<ImageCase> {};

TEST_P(RefusedImage, stops_the_program_with_bad_input_and_says_why) {
  const ImageCase& c = GetParam();
  const std::string path = ::testing::TempDir() + "image_" + c.name + ".elf";
  const std::vector<std::uint8_t> bytes = c.elf.bytes();
  // The stream is a temporary, destroyed at the end of this statement, so the file is flushed and
  // closed before the program opens it.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const auto [status, output] =
      simtest::run_program(std::string(DOSING_SIM_PROGRAM) + " --view none --fast --image " + path + " 2>&1");
  // The exit status means something only after a normal exit. A program killed by a signal, for
  // example after running out of memory, stops the test here.
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_EQ(WEXITSTATUS(status), 2) << output;
  EXPECT_NE(output.find(path + ": "), std::string::npos) << output;
  EXPECT_NE(output.find(c.message), std::string::npos) << output;
}

// Most cases sit just past a limit or break one link: 100,001 symbols, a name at offset 100 of a
// 9-byte table, "abc" with no zero after it, and 1,048,577 bytes to load where 1,048,576 are
// allowed. The case names also become test names and file names, so they must be unique and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, RefusedImage,
    ::testing::Values(
        ImageCase{"names_sharing_one_long_string", names_sharing_one_long_string(),
                  "a symbol name longer than 256 bytes"},
        ImageCase{"too_many_symbols", with_symbols(100'001), "more than 100000 symbols"},
        ImageCase{"a_name_past_its_table", with(with_symbols(1), [](ElfFile& e) { e.symbols = {100}; }),
                  "a symbol name outside its string table"},
        ImageCase{"a_name_without_its_end", with(with_symbols(1), [](ElfFile& e) { e.strings = std::string("\0abc", 4); }),
                  "a symbol name runs past its string table"},
        ImageCase{"no_string_table", with(with_symbols(1), [](ElfFile& e) { e.string_table_link = 9; }),
                  "a symbol table without its string table"},
        ImageCase{"a_segment_past_the_file", with(ElfFile{}, [](ElfFile& e) { e.extra_file_size = 4096; }),
                  "truncated"},
        ImageCase{"more_to_load_than_any_flash",
                  with(ElfFile{}, [](ElfFile& e) { e.payload.assign((1u << 20) + 1, 0); }), "more than 1024 KiB to load"},
        // Refused by the emulated core after it opened its engine.
        ImageCase{"a_segment_outside_the_flash",
                  with(ElfFile{}, [](ElfFile& e) { e.load_address = 0x30000000; }), "does not lie in the flash"},
        ImageCase{"a_stack_outside_the_sram",
                  with(ElfFile{}, [](ElfFile& e) { e.payload = vectors(0x40000000); }), "does not lie in the SRAM"}),
    [](const ::testing::TestParamInfo<ImageCase>& info) { return std::string(info.param.name); });

}  // namespace

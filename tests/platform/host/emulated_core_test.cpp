// The emulated core on small hand-assembled images: the digest of its state
// and the record of its SRAM accesses.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "platform/host/chip.h"
#include "platform/host/emulated_core.h"
#include "platform/registers.h"

namespace {

using simchip::Ticks;
using simchip::from_ms;

// An image of halfwords at byte offsets from the start of flash, with the
// vector table's initial SP and its entries by exception number.
simchip::FirmwareImage image_of(const std::map<std::uint32_t, std::uint32_t>& vectors,
                                const std::map<std::uint32_t, std::vector<std::uint16_t>>& code) {
  std::vector<std::uint8_t> bytes;
  const auto put = [&](std::uint32_t at, std::uint32_t value, int size) {
    if (bytes.size() < at + size) bytes.resize(at + size, 0);
    for (int i = 0; i < size; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
  };
  put(0, 0x20005000, 4);
  for (const auto& [exception, entry] : vectors) put(4 * exception, entry, 4);
  for (const auto& [offset, halfwords] : code) {
    for (std::size_t i = 0; i < halfwords.size(); ++i) put(offset + 2 * static_cast<std::uint32_t>(i), halfwords[i], 2);
  }
  return simchip::FirmwareImage{"test image", {simchip::ImageSegment{FLASH_BASE, bytes}}, {}};
}

constexpr std::uint32_t kWord = 0x20000100;       // the word the program stores to
constexpr std::uint32_t kHandlerWord = 0x20000200;  // the word PendSV's handler loads
constexpr std::uint32_t kFrame = 0x20004FE0;      // the frame PendSV's entry stacks
constexpr std::uint32_t kLoop = FLASH_BASE + 0x54;

// Stores and loads a few widths, pends PendSV (whose handler loads a word),
// then stores r1 to kWord at every event:
//   reset: ldr r0, =kWord; movs r1, #5; str r1, [r0]; ldrb r2, [r0, #1];
//          strh r2, [r0, #4]; ldr r0, =ICSR; mov.w r1, #PENDSVSET; str r1, [r0];
//          b loop (PendSV is taken at that block's end)
//   loop:  ldr r0, =kWord; str r1, [r0]; yield; b loop
//   pendsv: ldr r3, =kHandlerWord; ldr r3, [r3]; bx lr
const simchip::FirmwareImage& program() {
  static const simchip::FirmwareImage image = image_of(
      {{1, FLASH_BASE + 0x41}, {PENDSV_EXCEPTION, FLASH_BASE + 0x81}},
      {{0x40, {0x4806, 0x2105, 0x6001, 0x7842, 0x8082, 0x4805, 0xF04F, 0x5180, 0x6001, 0xE7FF, 0x4801, 0x6001, 0xBF10,
               0xE7FB, 0x0100, 0x2000, 0xED04, 0xE000}},
       {0x80, {0x4B01, 0x681B, 0x4770, 0x0000, 0x0200, 0x2000}}});
  return image;
}

// ---- the digest ---------------------------------------------------------------------------
struct Digests {
  std::uint64_t at_change;  // right after the change at 1 ms
  std::uint64_t later;      // at 2 ms, after the loop stored to kWord again
};

// Runs the program to 3 ms with events at 1 ms (`change`, then a digest) and
// at 2 ms (a digest).
Digests digests_of(const std::function<void(simchip::Chip&)>& change) {
  simchip::EmulatedCore core(program());
  simchip::Chip chip;
  Digests digests{};
  const auto digest = [&core] {
    simchip::StateHash hash;
    EXPECT_TRUE(core.digest(hash));
    return hash.digest();
  };
  chip.schedule(from_ms(1), [&] {
    change(chip);
    digests.at_change = digest();
  });
  chip.schedule(from_ms(2), [&] { digests.later = digest(); });
  chip.run(core, from_ms(3));
  return digests;
}

struct DigestCase {
  const char* name;
  std::function<void(simchip::Chip&)> change;
  bool differs_at_change, differs_later;
};

TEST(EmulatedCoreDigest, tells_apart_what_steers_the_run_and_forgets_what_is_overwritten) {
  const Digests reference = digests_of([](simchip::Chip&) {});
  const DigestCase cases[] = {
      {"the same run", [](simchip::Chip&) {}, false, false},
      {"a flip of the stored word, stored again", [](simchip::Chip& chip) { chip.inject_flip_ram(kWord, 3); }, true, false},
      {"a flip of a word nothing stores", [](simchip::Chip& chip) { chip.inject_flip_ram(0x20000300, 0); }, true, true},
      {"a hang waiting at an address not reached yet",
       [](simchip::Chip& chip) { chip.inject_hang_at(FLASH_BASE + 0x7E); }, true, true},
      {"a flip of r2", [](simchip::Chip& chip) { chip.inject_flip_register("r2", 0); }, true, true},
  };
  for (const DigestCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Digests run = digests_of(c.change);
    EXPECT_EQ(run.at_change != reference.at_change, c.differs_at_change);
    EXPECT_EQ(run.later != reference.later, c.differs_later);
  }
}

// ---- the record of SRAM accesses ----------------------------------------------------------
struct Access {
  std::uint32_t address;
  unsigned size;
  bool write;
  bool operator==(const Access&) const = default;
};

void PrintTo(const Access& a, std::ostream* os) {
  *os << (a.write ? "write" : "read") << a.size << " at 0x" << std::hex << a.address;
}

struct RamLog : simchip::RamObserver {
  std::vector<Access> accesses;
  void on_ram(std::uint32_t address, unsigned size, bool write) override { accesses.push_back({address, size, write}); }
};

TEST(EmulatedCoreRam, records_every_access_in_program_order_with_the_exception_frames_until_turned_off) {
  simchip::EmulatedCore core(program());
  simchip::Chip chip;
  RamLog log;
  core.observe_ram(&log);
  chip.schedule(from_ms(1), [&] { core.observe_ram(nullptr); });
  chip.run(core, from_ms(3));
  std::vector<Access> expected = {{kWord, 4, true}, {kWord + 1, 1, false}, {kWord + 4, 2, true}};
  for (std::uint32_t i = 0; i < 8; ++i) expected.push_back({kFrame + 4 * i, 4, true});
  expected.push_back({kHandlerWord, 4, false});
  for (std::uint32_t i = 0; i < 8; ++i) expected.push_back({kFrame + 4 * i, 4, false});
  expected.push_back({kWord, 4, true});  // the loop's store before the first event; none after it
  EXPECT_EQ(log.accesses, expected);
  EXPECT_EQ(core.peek32(kFrame + 24), kLoop) << "the return address stacked";
}

}  // namespace

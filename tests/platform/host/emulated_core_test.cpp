// The emulated core on small hand-assembled images: the digest of its state
// and the record of its SRAM accesses.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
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

// ---- the debug interface ---------------------------------------------------------------
constexpr std::uint32_t kOdr = 0x40010C0C;  // GPIOB ODR
constexpr std::uint32_t kCounter = 0x20000104;

// Straight-line code, then a loop that counts in kCounter at every event:
//   movs r0, #1; movs r1, #2; adds r2, r0, r1; ldr r3, =kWord; str r2, [r3];
//   ldr r5, =RCC_APB2ENR; movs r6, #IOPBEN; str r6, [r5]; ldr r4, =kOdr;
//   str r2, [r4]; movs r7, #0
//   loop (0x56): adds r7, #1; str r7, [r3, #4]; yield; b loop
const simchip::FirmwareImage& debug_program() {
  static const simchip::FirmwareImage image =
      image_of({{1, FLASH_BASE + 0x41}},
               {{0x40, {0x2001, 0x2102, 0x1842, 0x4B06, 0x601A, 0x4D06, 0x2608, 0x602E, 0x4C05, 0x6022, 0x2700, 0x3701,
                        0x605F, 0xBF10, 0xE7FB, 0x0000, 0x0100, 0x2000, 0x1018, 0x4002, 0x0C0C, 0x4001}}});
  return image;
}

struct Stop {
  simchip::DebugStop::Why why;
  std::uint32_t pc;  // offset in flash
  std::uint64_t instructions;
  std::uint32_t data_address = 0;
  bool write = false;
  bool operator==(const Stop&) const = default;
};

void PrintTo(const Stop& s, std::ostream* os) {
  *os << "why " << static_cast<int>(s.why) << " at 0x" << std::hex << s.pc << " after " << std::dec << s.instructions
      << " data 0x" << std::hex << s.data_address << (s.write ? " write" : "");
}

struct DebugLog : simchip::Debugger {
  simchip::EmulatedCore* core = nullptr;
  std::function<void(simchip::EmulatedCore&, const simchip::DebugStop&, std::size_t)> on_stop;
  std::vector<Stop> stops;
  void stopped(const simchip::DebugStop& stop) override {
    stops.push_back({stop.why, stop.pc - FLASH_BASE, core->instructions(), stop.data_address, stop.write});
    if (on_stop) on_stop(*core, stop, stops.size());
  }
};

struct DebugCase {
  const char* name;
  std::function<void(simchip::EmulatedCore&)> before;
  std::function<void(simchip::EmulatedCore&, const simchip::DebugStop&, std::size_t)> on_stop;
  std::vector<Stop> stops;
  std::function<void(simchip::EmulatedCore&)> after;
  std::function<void(simchip::EmulatedCore&)> at_1ms = nullptr;  // in an event
};

TEST(EmulatedCoreDebug, stops_where_and_when_asked_and_the_run_uses_what_the_debugger_wrote) {
  using Why = simchip::DebugStop::Why;
  const std::uint8_t adds_r7_2[] = {0x02, 0x37};
  const DebugCase cases[] = {
      {"a breakpoint", [](auto& core) { core.set_breakpoint(FLASH_BASE + 0x44, true); }, nullptr,
       {{Why::kBreakpoint, 0x44, 2}}, nullptr},
      {"attach, then three steps", [](auto& core) { core.stop_at_next_instruction(); },
       [](auto& core, const auto&, std::size_t n) { core.set_stepping(n < 4); },
       {{Why::kAttach, 0x40, 0}, {Why::kStep, 0x42, 1}, {Why::kStep, 0x44, 2}, {Why::kStep, 0x46, 3}}, nullptr},
      {"a RAM word written", [](auto& core) { core.set_watch(kWord, 4, simchip::WatchKind::kWrite, true); }, nullptr,
       {{Why::kWatch, 0x4A, 5, kWord, true}}, nullptr},
      {"a RAM word read: not by a store", [](auto& core) { core.set_watch(kWord, 4, simchip::WatchKind::kRead, true); },
       nullptr, {}, nullptr},
      {"a byte of a GPIO register accessed", [](auto& core) { core.set_watch(kOdr + 1, 1, simchip::WatchKind::kAccess, true); },
       nullptr, {{Why::kWatch, 0x54, 10, kOdr + 1, true}}, nullptr},
      {"a register written at a stop", [](auto& core) { core.set_breakpoint(FLASH_BASE + 0x44, true); },
       [](auto& core, const auto&, std::size_t) {
         EXPECT_EQ(core.read_register(1), 2u);
         EXPECT_EQ(core.read_register(15), FLASH_BASE + 0x44);
         core.write_register(1, 40);
       },
       {{Why::kBreakpoint, 0x44, 2}}, [](auto& core) { EXPECT_EQ(core.peek32(kWord), 41u); }},
      {"code patched at a stop, translated already",
       [](auto& core) { core.set_breakpoint(FLASH_BASE + 0x5C, true); },
       [&](auto& core, const auto&, std::size_t) {
         EXPECT_TRUE(core.write_memory(FLASH_BASE + 0x56, adds_r7_2));
         core.set_breakpoint(FLASH_BASE + 0x5C, false);
       },
       {{Why::kBreakpoint, 0x5C, 14}},
       [](auto& core) { EXPECT_EQ(core.peek32(kCounter), 1u + 2 + 2) << "each pass after the patch adds 2"; }},
      {"a breakpoint in code translated already, set at an attach", [](auto&) {},
       [](auto& core, const auto&, std::size_t n) { core.set_breakpoint(FLASH_BASE + 0x56, n == 1); },
       {{Why::kAttach, 0x5C, 14}, {Why::kBreakpoint, 0x56, 15}}, nullptr,
       [](auto& core) { core.stop_at_next_instruction(); }},
  };
  for (const DebugCase& c : cases) {
    SCOPED_TRACE(c.name);
    simchip::EmulatedCore core(debug_program());
    simchip::Chip chip;
    DebugLog log;
    log.core = &core;
    log.on_stop = c.on_stop;
    core.set_debugger(&log);
    c.before(core);
    chip.schedule(from_ms(1), [&] {
      if (c.at_1ms) c.at_1ms(core);
    });
    chip.schedule(from_ms(2), [] {});
    chip.run(core, from_ms(3));
    EXPECT_EQ(log.stops, c.stops);
    if (c.after) c.after(core);
  }
}

TEST(EmulatedCoreDebug, reads_and_writes_flash_its_alias_and_sram_only) {
  simchip::EmulatedCore core(debug_program());
  std::uint8_t two[2] = {};
  EXPECT_TRUE(core.read_memory(FLASH_BASE + 0x40, two));
  EXPECT_EQ(two[0] | two[1] << 8, 0x2001);
  EXPECT_TRUE(core.read_memory(0x40, two)) << "the boot alias";
  EXPECT_EQ(two[0] | two[1] << 8, 0x2001);
  const std::uint8_t word[4] = {1, 2, 3, 4};
  EXPECT_TRUE(core.write_memory(0x20004FFC, word));
  EXPECT_EQ(core.peek32(0x20004FFC), 0x04030201u);
  EXPECT_FALSE(core.write_memory(0x20004FFE, word)) << "past the end of SRAM";
  EXPECT_FALSE(core.read_memory(kOdr, two)) << "a peripheral";
  EXPECT_FALSE(core.read_memory(FLASH_BASE + 128 * 1024 - 1, two)) << "past the end of flash";
}

// An IT block the debugger stops inside runs as without the stop:
//   movs r0, #1; cmp r0, #1; ite eq; moveq r1, #5; movne r1, #7;
//   ldr r3, =kWord; str r1, [r3]; loop (0x4E): yield; b loop
const simchip::FirmwareImage& it_program() {
  static const simchip::FirmwareImage image = image_of(
      {{1, FLASH_BASE + 0x41}},
      {{0x40, {0x2001, 0x2801, 0xBF0C, 0x2105, 0x2107, 0x4B02, 0x6019, 0xBF10, 0xE7FD, 0x0000, 0x0100, 0x2000}}});
  return image;
}

TEST(EmulatedCoreDebug, a_stop_inside_an_it_block_keeps_its_state_in_xpsr_and_the_block_runs_as_without_it) {
  using Why = simchip::DebugStop::Why;
  constexpr std::uint32_t kIt = 3u << 25 | 0x3Fu << 10;  // ITSTATE in xPSR
  const struct {
    const char* name;
    std::function<void(simchip::EmulatedCore&)> before;
    std::vector<Stop> stops;
    std::vector<std::uint32_t> it_bits;  // xPSR's ITSTATE bits at each stop
  } cases[] = {
      {"no stop", [](auto&) {}, {}, {}},
      {"a breakpoint on the instruction the IT block runs",
       [](auto& core) { core.set_breakpoint(FLASH_BASE + 0x46, true); }, {{Why::kBreakpoint, 0x46, 3}}, {0x0C << 8}},
      {"stepping through it",
       [](auto& core) {
         core.stop_at_next_instruction();
         core.set_stepping(true);
       },
       {{Why::kAttach, 0x40, 0}, {Why::kStep, 0x42, 1}, {Why::kStep, 0x44, 2}, {Why::kStep, 0x46, 3},
        {Why::kStep, 0x4A, 5}},
       {0, 0, 0, 0x0C << 8, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    simchip::EmulatedCore core(it_program());
    simchip::Chip chip;
    DebugLog log;
    log.core = &core;
    std::vector<std::uint32_t> it_bits;
    log.on_stop = [&](simchip::EmulatedCore& at, const simchip::DebugStop&, std::size_t n) {
      it_bits.push_back(at.read_register(16) & kIt);
      if (n == c.stops.size()) at.set_stepping(false);
    };
    core.set_debugger(&log);
    c.before(core);
    chip.schedule(from_ms(1), [] {});
    chip.run(core, from_ms(2));
    EXPECT_EQ(log.stops, c.stops);
    EXPECT_EQ(it_bits, c.it_bits);
    EXPECT_EQ(core.peek32(kWord), 5u) << "moveq ran, movne did not";
  }
}

// ---- a skip at the Nth execution of an address -----------------------------------------
// The loop runs once at 0 and after every event (every 0.5 ms); the skip,
// injected at 0.5 ms, counts from the pass right after it. The counter is
// read at 1.5 ms and 2.5 ms, before those passes: with its `adds r7, #1`
// (0x56, a block's first instruction) skipped it lags by one from that pass
// on; with its store (0x58, inside the block) skipped, until the next pass.
TEST(EmulatedCoreSkipAt, leaves_out_the_nth_execution_from_now_of_the_instruction_there) {
  const struct {
    std::uint32_t offset;
    unsigned n;
    std::uint32_t at_1500us, at_2500us;
  } cases[] = {{0x56, 1, 2, 4}, {0x56, 3, 3, 4}, {0x56, 5, 3, 5}, {0x56, 6, 3, 5}, {0x58, 2, 2, 5}, {0x58, 4, 3, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.offset) + " " + std::to_string(c.n));
    simchip::EmulatedCore core(debug_program());
    simchip::Chip chip;
    std::uint32_t seen[2] = {};
    chip.schedule(simchip::from_us(500), [&] { chip.inject_skip_at(FLASH_BASE + c.offset, c.n); });
    chip.schedule(from_ms(1), [] {});
    chip.schedule(simchip::from_us(1500), [&] { seen[0] = core.peek32(kCounter); });
    chip.schedule(from_ms(2), [] {});
    chip.schedule(simchip::from_us(2500), [&] { seen[1] = core.peek32(kCounter); });
    chip.run(core, from_ms(3));
    EXPECT_EQ(seen[0], c.at_1500us);
    EXPECT_EQ(seen[1], c.at_2500us);
  }
  simchip::Chip chip;
  EXPECT_THROW(chip.inject_skip_at(FLASH_BASE, 0), std::invalid_argument);
}

}  // namespace

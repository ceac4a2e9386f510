/*
 * Checks the small text and memory helpers by tables of cases, and the millisecond tick on a
 * simulated chip. The helper tests call plain functions and compare results, including the bytes
 * around what was written. The tick tests share the global count uwTick, which STD_IncTick
 * advances, so each runs in a fresh process. Where ticks have to pass, the test sets up the clock,
 * installs STD_IncTick as the SysTick handler and then runs SysTickConfig inside run_code, in that
 * order.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "board/tellin_std.h"
#include "board/tellin_std_internal.h"
#include "platform/access.h"
#include "platform/host/chip.h"
#include "platform/host/native_core.h"
#include "platform/registers.h"
#include "tests/support/fresh_process.h"

namespace {

// The counter runs from its load value down through zero, so a period is one cycle longer than the
// load: 71,998 + 1 = 71,999.
constexpr simchip::Ticks kTickPeriod72MHz = 71'999;  // HCLK / 1000 - 1 cycles of one 72 MHz tick
// Added to the upper time bounds only, for the time between a tick falling due and the waiting
// code reading the clock.
constexpr simchip::Ticks kSlack = simchip::from_us(5);

// ---- itoa_x ------------------------------------------------------------------

struct ItoaCase {
  std::int32_t number;
  std::int32_t base;
  // Counts the NUL as well: "0" fits in 2 bytes but not in 1.
  std::size_t dest_size;
  const char* expected;  // null: the result is null and dest is untouched
  bool null_dest = false;
};

// GoogleTest finds this by the argument's namespace and prints a failing case with it, so it has
// to stay beside ItoaCase.
void PrintTo(const ItoaCase& c, std::ostream* os) {
  *os << c.number << " base " << c.base << " into " << c.dest_size << (c.null_dest ? " (null dest)" : "");
}

class ItoaX : public ::testing::TestWithParam<ItoaCase> {};

TEST_P(ItoaX, writes_the_text_with_its_nul_or_answers_null_and_leaves_dest_alone) {
  const ItoaCase& c = GetParam();
  // The longest text in the table, INT32_MIN in base 2, takes 34 bytes: a sign, 32 digits and the
  // NUL. The '#' fill makes a stray write visible.
  char dest[40];
  std::memset(dest, '#', sizeof dest);
  char* result = itoa_x(c.number, c.null_dest ? nullptr : dest, c.dest_size, c.base);
  if (c.expected == nullptr) {
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(std::string(dest, sizeof dest), std::string(sizeof dest, '#'));
  } else {
    // An assertion that stops the test: if nothing was written, dest holds no NUL and the string
    // checks below would read past its end.
    ASSERT_EQ(result, dest);
    EXPECT_STREQ(dest, c.expected);
    EXPECT_EQ(dest[std::strlen(c.expected) + 1], '#') << "wrote past the NUL";
  }
}

// Many rows come in pairs around the exact size: "-2147483648" has 11 characters, so 12 bytes
// succeed and 11 give null. Negative numbers are written as a sign and a magnitude in every base
// (-255 is "-FF"), and INT32_MIN checks the magnitude that has no positive int32_t. Bases outside
// 2 to 36 are refused.
INSTANTIATE_TEST_SUITE_P(
    Table, ItoaX,
    ::testing::Values(ItoaCase{0, 10, 2, "0"}, ItoaCase{0, 10, 1, nullptr}, ItoaCase{123, 10, 12, "123"},
                      ItoaCase{-5, 10, 12, "-5"}, ItoaCase{255, 16, 12, "FF"}, ItoaCase{-255, 16, 12, "-FF"},
                      ItoaCase{-1, 16, 12, "-1"}, ItoaCase{35, 36, 4, "Z"}, ItoaCase{36, 36, 4, "10"},
                      ItoaCase{7, 2, 4, "111"}, ItoaCase{7, 2, 3, nullptr},
                      ItoaCase{INT32_MAX, 10, 11, "2147483647"}, ItoaCase{INT32_MAX, 10, 10, nullptr},
                      ItoaCase{INT32_MIN, 10, 12, "-2147483648"}, ItoaCase{INT32_MIN, 10, 11, nullptr},
                      ItoaCase{INT32_MIN, 2, 34, "-10000000000000000000000000000000"},
                      ItoaCase{INT32_MIN, 2, 33, nullptr}, ItoaCase{999'999'999, 10, 10, "999999999"},
                      ItoaCase{1'000'000'000, 10, 10, nullptr}, ItoaCase{42, 0, 12, nullptr},
                      ItoaCase{42, 1, 12, nullptr}, ItoaCase{42, 37, 12, nullptr}, ItoaCase{42, -10, 12, nullptr},
                      ItoaCase{42, 10, 0, nullptr}, ItoaCase{42, 10, 12, nullptr, true}));

// ---- The watchdog's gate in a wait -----------------------------------------------

struct TickCase {
  const char* name;
  std::vector<std::uint32_t> readings;  // the tick as a wait reads it, after a start value of 100
  int reloads;                          // the readings on which the wait reloads the watchdog
};

void PrintTo(const TickCase& c, std::ostream* os) { *os << c.name; }

class TickMoved : public ::testing::TestWithParam<TickCase> {};

TEST_P(TickMoved, answers_true_once_per_new_tick_reading_and_never_for_a_stopped_tick) {
  const TickCase& c = GetParam();
  std::uint32_t seen = 100;
  int reloads = 0;
  // tick_moved stores the new reading in seen, so a repeated reading counts once: from 100, the
  // readings 100, 101, 101, 102 give two reloads.
  for (std::uint32_t now : c.readings) reloads += tick_moved(&seen, now) ? 1 : 0;
  EXPECT_EQ(reloads, c.reloads);
  if (!c.readings.empty()) {
    EXPECT_EQ(seen, c.readings.back());
  }
}

// The wrap case goes from 100 to 0xFFFFFFFF, then 0, then 1: three changes. Any difference counts
// as movement, not only a larger value.
INSTANTIATE_TEST_SUITE_P(
    Readings, TickMoved,
    ::testing::Values(TickCase{"advancing", {100, 100, 101, 101, 101, 102, 103}, 3},
                      TickCase{"stopped", {100, 100, 100, 100, 100}, 0},
                      TickCase{"stops_after_one_tick", {101, 101, 101, 101}, 1},
                      TickCase{"across_the_wrap", {0xFFFFFFFFu, 0xFFFFFFFFu, 0, 1}, 3}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- strlen_s and memcpy_x -----------------------------------------------------

struct StrlenCase {
  const char* str;
  std::size_t size;
  std::size_t expected;
};

class StrlenS : public ::testing::TestWithParam<StrlenCase> {};

TEST_P(StrlenS, counts_up_to_the_nul_but_never_beyond_size) {
  EXPECT_EQ(strlen_s(GetParam().str, GetParam().size), GetParam().expected);
}

// With "abc" and size 3 the limit is reached before the NUL, and the answer is the size itself.
INSTANTIATE_TEST_SUITE_P(Table, StrlenS,
                         ::testing::Values(StrlenCase{"abc", 10, 3}, StrlenCase{"abc", 3, 3}, StrlenCase{"abc", 2, 2},
                                           StrlenCase{"abcdef", 4, 4}, StrlenCase{"abc", 0, 0},
                                           StrlenCase{"", 5, 0}));

TEST(MemcpyX, copies_the_bytes_and_answers_dest) {
  char dest[6] = "-----";
  EXPECT_EQ(memcpy_x(dest, "abc", 3), dest);
  // Three bytes are copied without the literal's NUL, so the dashes and the NUL already in dest
  // still end the text.
  EXPECT_STREQ(dest, "abc--");
}

TEST(MemcpyX, with_size_zero_writes_nothing_and_answers_dest) {
  char dest[4] = "xyz";
  EXPECT_EQ(memcpy_x(dest, "abc", 0), dest);
  EXPECT_STREQ(dest, "xyz");
}

// ---- the tick ------------------------------------------------------------------

std::uint32_t systick_priority_byte(const simchip::Chip& chip) {
  // The mask rounds the priority byte's address down to its 32-bit word, which peek32 reads whole.
  return chip.peek32(SCB_SHP(SYSTICK_SHP_INDEX) & ~3u) >> 24;  // the top byte of its word
}

TEST(SysTickConfig, at_72_mhz_loads_71998_at_priority_15_and_the_first_tick_follows_a_full_period) {
  EXPECT_TRUE(test::in_fresh_process([] {
    simchip::Chip chip;
    chip.clock_setup();
    // Installed before the timer starts: only this handler moves uwTick here, and without it the
    // loop below would never end.
    simchip::set_native_handler(chip, SYSTICK_EXCEPTION, &STD_IncTick);
    simchip::Ticks started = 0;
    simchip::Ticks first_tick = 0;
    chip.run_code([&] {
      // A count other than zero, so that the check for zero after SysTickConfig proves it was
      // cleared.
      uwTick = 1234;
      SysTickConfig();
      // Read straight after the set-up, so a first period cut short would fail the lower bound
      // below.
      started = chip.now();
      EXPECT_EQ(uwTick, 0u);
      while (uwTick == 0) platform::cpu_relax();
      first_tick = chip.now();
    });
    // 72,000,000 / 1000 - 2 = 71,998.
    EXPECT_EQ(chip.peek32(STK_LOAD), 71'998u);
    // Priority 15 sits in the upper four bits of the byte: 15 << 4 is 0xF0.
    EXPECT_EQ(systick_priority_byte(chip), 0xF0u);
    // The low three bits are the counter's enable, its interrupt and the choice of the core clock;
    // the mask leaves out the count flag higher up.
    EXPECT_EQ(chip.peek32(STK_CTRL) & 0x7u, 7u);
    EXPECT_GE(first_tick - started, kTickPeriod72MHz);
    EXPECT_LE(first_tick - started, kTickPeriod72MHz + kSlack);
  }));
}

TEST(SysTickConfig, at_8_mhz_loads_7998) {
  EXPECT_TRUE(test::in_fresh_process([] {
    simchip::Chip chip;  // no clock set-up: the internal 8 MHz oscillator
    chip.run_code([] { SysTickConfig(); });
    // The same rule at the slower clock: 8,000,000 / 1000 - 2 = 7,998.
    EXPECT_EQ(chip.peek32(STK_LOAD), 7'998u);
    EXPECT_EQ(chip.peek32(STK_CTRL) & 0x7u, 7u);
  }));
}

class SysTickBelow2kHz : public ::testing::TestWithParam<std::uint32_t> {};

// Below 2000 Hz, HCLK / 1000 is 0 or 1, and taking 2 from it would wrap to a huge load. The
// configuration therefore leaves load, control and priority as they were, but uwTick is still set
// to zero.
TEST_P(SysTickBelow2kHz, leaves_the_timer_alone_and_still_clears_the_count) {
  const std::uint32_t hclk = GetParam();
  EXPECT_TRUE(test::in_fresh_process([hclk] {
    constexpr std::uint32_t kEarlierLoad = 12'345;
    simchip::Chip chip;
    chip.run_code([&] {
      // A recognisable load, so that an untouched register can be told from one written with zero.
      platform::write32(STK_LOAD, kEarlierLoad);
      uwTick = 99;
      SysTickConfigFor(hclk);
      EXPECT_EQ(uwTick, 0u);
    });
    EXPECT_EQ(chip.peek32(STK_LOAD), kEarlierLoad);
    EXPECT_EQ(chip.peek32(STK_CTRL), 0u);
    EXPECT_EQ(systick_priority_byte(chip), 0u);
  }));
}

// 1999 and 1000 are the ends of the range where the quotient is 1; 999, 1 and 0 give a quotient of
// 0.
INSTANTIATE_TEST_SUITE_P(Hclk, SysTickBelow2kHz, ::testing::Values(1999u, 1000u, 999u, 1u, 0u));

TEST(StdIncTick, wraps_from_the_largest_count_to_zero) {
  EXPECT_TRUE(test::in_fresh_process([] {
    uwTick = UINT32_MAX;
    STD_IncTick();
    EXPECT_EQ(uwTick, 0u);
    EXPECT_EQ(SysTickCnt, 0u);
  }));
}

struct WaitCase {
  std::uint32_t ms;
  std::uint32_t count_at_start;
};

void PrintTo(const WaitCase& c, std::ostream* os) { *os << "wait " << c.ms << " from count " << c.count_at_start; }

class WaitSysMs : public ::testing::TestWithParam<WaitCase> {};

// The call falls inside a running period, so the first tick comes early and is not counted as a
// full millisecond: a wait of n ends at tick n + 1, which makes it longer than n periods and at
// most n + 1.
TEST_P(WaitSysMs, ends_at_the_n_plus_first_tick_after_the_call) {
  const WaitCase c = GetParam();
  EXPECT_TRUE(test::in_fresh_process([c] {
    simchip::Chip chip;
    chip.clock_setup();
    simchip::set_native_handler(chip, SYSTICK_EXCEPTION, &STD_IncTick);
    chip.run_code([&] {
      SysTickConfig();
      // Start somewhere inside a tick period.
      chip.advance_to(chip.now() + kTickPeriod72MHz / 3);
      // Changes the count only, not the timer's phase: the next tick is still about two thirds of
      // a period away.
      uwTick = c.count_at_start;
      const simchip::Ticks started = chip.now();
      wait_sys_ms(c.ms);
      const simchip::Ticks elapsed = chip.now() - started;
      // Unsigned subtraction holds across the wrap: from UINT32_MAX - 2 a wait of 5 ends at count
      // 3, and the difference is 6.
      EXPECT_EQ(uwTick - c.count_at_start, c.ms + 1);
      EXPECT_GT(elapsed, c.ms * kTickPeriod72MHz);
      EXPECT_LE(elapsed, (c.ms + 1) * kTickPeriod72MHz + kSlack);
    });
  }));
}

// The last three rows make the count wrap during the wait; a wait of 0 from UINT32_MAX ends at
// count 0.
INSTANTIATE_TEST_SUITE_P(Table, WaitSysMs,
                         ::testing::Values(WaitCase{0, 0}, WaitCase{1, 0}, WaitCase{5, 0}, WaitCase{20, 1000},
                                           WaitCase{0, UINT32_MAX}, WaitCase{5, UINT32_MAX - 2},
                                           WaitCase{20, UINT32_MAX - 9}));

}  // namespace

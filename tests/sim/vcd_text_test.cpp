// The text of a VCD's time stamps: each time in decimal, whatever the times
// before it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "sim/vcd_text.h"

namespace {

// Time stamps: the text of each time put, one after the other, is "#<t>\n".
struct TimeTextCase {
  const char* name;
  // Put in this order through one TimeStamps object, so a time is checked together with the times
  // that came before it.
  std::vector<std::uint64_t> times;
};

// Both tests on this class run the whole table: one with a fresh buffer for each time, one with a
// single running buffer.
class VcdTimeStamps : public ::testing::TestWithParam<TimeTextCase> {};

TEST_P(VcdTimeStamps, are_each_time_in_decimal) {
  sim::vcd::TimeStamps stamps;
  std::string written;
  std::string expected;
  for (const std::uint64_t t : GetParam().times) {
    char buffer[sim::vcd::kTimeRoom + 8];
    // Refilled for each time, so that digits left from the time before cannot pass for new ones.
    // An end pointer set too far would bring an 'x' into the text.
    std::fill(std::begin(buffer), std::end(buffer), 'x');
    // The returned pointer is one past the line end and is what gives the text its length; no
    // terminating zero is relied on.
    char* const end = stamps.put(buffer, t);
    written.append(buffer, end);
    expected += fmt::format("#{}\n", t);
  }
  EXPECT_EQ(written, expected);
}

// As the writer stores them: one line right after the other in one buffer,
// a wire's change after most time stamps.
TEST_P(VcdTimeStamps, with_a_change_after_them_are_each_time_in_decimal) {
  sim::vcd::TimeStamps stamps;
  // Three more bytes per time are for the change that may follow: the level, the signal's
  // character and the line end.
  std::vector<char> buffer(GetParam().times.size() * (sim::vcd::kTimeRoom + 3), 'x');
  char* out = buffer.data();
  std::string expected;
  int n = 0;
  for (const std::uint64_t t : GetParam().times) {
    const bool level = n % 2 != 0;
    // Signals 0 to 18 are written as the characters from '!' to '3'. For n = 1 the level is high
    // and the signal is 1, which gives 1 followed by a double quote.
    const int signal = n % 19;
    out = stamps.put(out, t);
    expected += fmt::format("#{}\n", t);
    // Every third time has no change after it, so the next time stamp starts directly behind its
    // line end. Both neighbours are thus tried in one run.
    if (n % 3 != 2) {
      out = sim::vcd::put_bit(out, signal, level);
      expected += fmt::format("{}{}\n", level ? '1' : '0', static_cast<char>('!' + signal));
    }
    ++n;
  }
  EXPECT_EQ(std::string(buffer.data(), out), expected);
}

// Each row starts with a new object, so its first time has no predecessor. The rows then step
// across places where digits carry (9'999 to 10'000), fall back to shorter numbers (49'999 to 12),
// and reach the largest 64-bit value, whose 20 digits make a line of 22 characters.
INSTANTIATE_TEST_SUITE_P(
    Table, VcdTimeStamps,
    ::testing::Values(
        TimeTextCase{"from_zero_without_leading_zeros", {0, 5, 42, 999, 9'999, 10'000, 10'001, 10'010}},
        TimeTextCase{"a_step_into_the_next_ten_thousand", {19'998, 20'003, 29'999, 30'000, 39'999, 40'001}},
        TimeTextCase{"a_step_into_the_next_hundred_thousand",
                     {199'998, 200'003, 299'999, 300'000, 399'999, 400'001, 1'299'990, 1'300'000, 1'400'000}},
        TimeTextCase{"nines_carried_into_one_more_digit", {99'998, 100'002, 9'999'999, 10'000'000, 99'999'995, 100'000'003}},
        TimeTextCase{"nines_carried_in_steps_of_one_head",
                     {999'999, 1'000'000, 9'999'950, 10'000'001, 199'999'999, 200'000'000, 99'999'999'999, 100'000'000'099}},
        TimeTextCase{"the_millionth_unit", {999'999, 1'000'000, 1'000'001, 1'009'999, 1'010'000}},
        TimeTextCase{"steps_of_one_and_of_almost_two_heads", {50'000, 50'001, 50'002, 69'999, 70'000, 89'998}},
        TimeTextCase{"backwards_and_far_jumps", {50'000, 49'999, 12, 10'000'000, 10'000, 99'999'999'999, 100'000'000'000}},
        TimeTextCase{"the_same_time_again", {123'456, 123'456, 7, 7, 0, 0}},
        TimeTextCase{"times_of_a_long_run", {49'976'093'456, 49'976'094'498, 49'976'099'999, 49'976'100'000, 49'976'110'416}},
        TimeTextCase{"the_largest_times",
                     {18'446'744'073'709'551'615u, 9'223'372'036'854'779'999u, 9'223'372'036'854'780'000u,
                      9'223'372'036'854'789'999u, 9'223'372'036'854'790'001u, 9'999'999'999'999'999'999u,
                      10'000'000'000'000'000'000u, 10'000'000'000'000'009'999u, 18'446'744'073'709'550'000u, 3}},
        TimeTextCase{"steps_near_the_largest_time",
                     {18'446'744'073'709'299'999u, 18'446'744'073'709'300'000u, 18'446'744'073'709'399'999u,
                      18'446'744'073'709'400'000u, 18'446'744'073'709'499'999u, 18'446'744'073'709'500'000u,
                      18'446'744'073'709'551'615u, 99'999, 18'446'744'073'709'451'615u, 18'446'744'073'709'551'615u, 0}}),
    [](const ::testing::TestParamInfo<TimeTextCase>& info) { return std::string(info.param.name); });

TEST(VcdTimeStamps, random_walks_of_time_are_each_time_in_decimal) {
  // A fixed seed makes the walks the same on each run, so a failing walk can be repeated.
  std::mt19937_64 random(20240611);
  for (int walk = 0; walk < 20; ++walk) {
    sim::vcd::TimeStamps stamps;
    // The random shift varies the length of the number: a shift of 0 keeps 64 bits, a shift of 63
    // leaves 0 or 1. Without it nearly all starts would be huge.
    std::uint64_t t = random() >> (random() % 64);
    std::string written;
    std::string expected;
    for (int i = 0; i < 5000; ++i) {
      const unsigned kind = random() % 100;
      if (kind < 80) {
        // Near the largest value the sum may wrap round to a small time. That is well defined for
        // unsigned numbers and simply becomes one more jump backwards.
        t += random() % 3000;  // the bits of bytes
      } else if (kind < 95) {
        t += random() % 30'000;  // a pause
      } else if (kind < 98) {
        // The step is limited to t itself, so a step of 12'000 back from 5 ends at 0 and does not
        // wrap to a huge time.
        t -= std::min<std::uint64_t>(t, random() % 20'000);  // earlier
      } else {
        t = random() >> (random() % 64);  // anywhere
      }
      // Exactly kTimeRoom bytes, without the spare room of the table test: this is the space a
      // caller has to provide for one time stamp.
      char buffer[sim::vcd::kTimeRoom];
      written.append(buffer, stamps.put(buffer, t));
      expected += fmt::format("#{}\n", t);
    }
    // Compared once per walk of 5000 times; the first walk that differs ends the test and is named
    // by its number.
    ASSERT_EQ(written, expected) << "walk " << walk;
  }
}

}  // namespace

// Soak: a thousand dosing cycles (twenty power-ons of fifty cycles) with a
// hostile display, each compared event for event with the same cycles under a
// quiet display; and the cycle on the internal oscillator.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "tests/reliability/soak.h"

namespace {

constexpr int kCyclesPerPowerOn = 50;
constexpr int kPowerOns = 20;
// The tick period: a received byte that delays the start of a delay past a
// tick moves what follows by one tick; nothing else may move it further.
constexpr simchip::Ticks kTick = 71'999;

std::vector<std::string> what_of(const soak::Result& r) {
  std::vector<std::string> out;
  for (const auto& e : r.events) out.push_back(e.what);
  return out;
}

class HostileDisplaySoak : public ::testing::TestWithParam<int> {};

TEST_P(HostileDisplaySoak, changes_neither_the_commands_nor_the_plant_lines) {
  const std::uint64_t seed = static_cast<std::uint64_t>(GetParam());
  const soak::Result quiet = soak::run({.cycles = kCyclesPerPowerOn, .seed = seed, .hostile = false});
  const soak::Result hostile = soak::run({.cycles = kCyclesPerPowerOn, .seed = seed, .hostile = true});
  ASSERT_EQ(quiet.error, "");
  ASSERT_EQ(hostile.error, "");
  EXPECT_EQ(quiet.cycles_done, kCyclesPerPowerOn);
  EXPECT_EQ(hostile.cycles_done, kCyclesPerPowerOn);
  EXPECT_GE(hostile.faults, kCyclesPerPowerOn / 3);
  // After every fault the link took the next well-formed frame.
  EXPECT_EQ(hostile.probes_taken, hostile.probes_checked);
  EXPECT_GE(hostile.probes_checked, hostile.faults - 1);

  ASSERT_EQ(what_of(hostile), what_of(quiet)) << "the hostile display changed what the controller did";
  simchip::Ticks max_shift = 0;
  for (std::size_t i = 0; i < quiet.events.size(); ++i) {
    const simchip::Ticks a = quiet.events[i].at, b = hostile.events[i].at;
    max_shift = std::max(max_shift, a > b ? a - b : b - a);
  }
  const simchip::Ticks stolen = hostile.handler_ticks - quiet.handler_ticks;
  std::printf("seed %d: %d faults, %llu bytes from the display, %llu us in handlers more, events at most %llu us apart\n",
              GetParam(), hostile.faults, static_cast<unsigned long long>(hostile.bytes_to_controller),
              static_cast<unsigned long long>(simchip::to_us(stolen)), static_cast<unsigned long long>(simchip::to_us(max_shift)));
  EXPECT_LE(max_shift, kTick + stolen);
}

INSTANTIATE_TEST_SUITE_P(PowerOns, HostileDisplaySoak, ::testing::Range(1, kPowerOns + 1));

TEST(CrystalFailureSoak, runs_the_same_cycle_on_the_internal_oscillator) {
  const soak::Result crystal = soak::run({.cycles = 5, .crystal = true});
  const soak::Result internal = soak::run({.cycles = 5, .crystal = false});
  ASSERT_EQ(crystal.error, "");
  ASSERT_EQ(internal.error, "");
  EXPECT_EQ(what_of(internal), what_of(crystal));
  EXPECT_NEAR(internal.display_baud, 9604.0, 0.5);         // divisor computed from 8 MHz
  EXPECT_NEAR(internal.console_baud, 8e6 / 7500.0, 0.01);  // fixed divisor: about 1067 baud
  EXPECT_NEAR(crystal.console_baud, 4800.0, 0.01);
  EXPECT_EQ(internal.console, "Kelvora V01\r\n");
}

}  // namespace

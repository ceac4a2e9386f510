// The clock set-up run at power-on, against the RCC and FLASH models.
#include <gtest/gtest.h>

#include "platform/access.h"
#include "platform/host/chip.h"
#include "platform/host/native_core.h"
#include "platform/rcc.h"
#include "platform/registers.h"

namespace {

struct ClockCase {
  const char* name;
  bool crystal;
  std::uint32_t sysclk, hclk, pclk1, pclk2;
  std::uint32_t flash_latency;
};

class ClockSetup : public ::testing::TestWithParam<ClockCase> {};

TEST_P(ClockSetup, leaves_the_clock_tree_the_firmware_expects) {
  const ClockCase& c = GetParam();
  simchip::Chip chip({.crystal_present = c.crystal});
  chip.clock_setup();

  const simchip::Clocks clocks = chip.clocks();
  EXPECT_EQ(clocks.sysclk, c.sysclk);
  EXPECT_EQ(clocks.hclk, c.hclk);
  EXPECT_EQ(clocks.pclk1, c.pclk1);
  EXPECT_EQ(clocks.pclk2, c.pclk2);
  EXPECT_EQ(chip.peek32(FLASH_ACR) & FLASH_ACR_LATENCY, c.flash_latency);
  EXPECT_EQ(chip.peek32(SCB_VTOR), FLASH_BASE);

  // The firmware's own clock query agrees with the model.
  RCC_ClocksTypeDef reported{};
  chip.run_code([&] { RCC_GetClocksFreq(&reported); });
  EXPECT_EQ(reported.SYSCLK_Frequency, c.sysclk);
  EXPECT_EQ(reported.HCLK_Frequency, c.hclk);
  EXPECT_EQ(reported.PCLK1_Frequency, c.pclk1);
  EXPECT_EQ(reported.PCLK2_Frequency, c.pclk2);
}

INSTANTIATE_TEST_SUITE_P(
    Crystal, ClockSetup,
    ::testing::Values(ClockCase{"present", true, 72'000'000, 72'000'000, 36'000'000, 72'000'000, 2},
                      ClockCase{"missing", false, 8'000'000, 8'000'000, 8'000'000, 8'000'000, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Without a crystal the set-up reads the ready flag 1280 times, and a few
// accesses more for the reset of the clock tree.
TEST(ClockSetupFallback, gives_up_on_the_crystal_after_1280_polls) {
  simchip::Chip with_crystal;
  with_crystal.clock_setup();
  simchip::Chip without({.crystal_present = false});
  without.clock_setup();
  const auto reset_and_polls = without.bus_accesses();
  EXPECT_FALSE(without.crystal_running());
  EXPECT_TRUE(with_crystal.crystal_running());
  EXPECT_GE(reset_and_polls, 1280u);
  EXPECT_LT(reset_and_polls, 1280u + 20u);
}

// The wait for a crystal that never starts must not leap to an unrelated
// event of the outside world: it takes its 1280 polls at the core's pace on
// the internal 8 MHz oscillator (the board image's poll loop: 1.28 ms).
TEST(ClockSetupFallback, takes_its_polls_at_the_cores_pace_whatever_else_is_scheduled) {
  simchip::Chip chip({.crystal_present = false});
  chip.schedule(simchip::from_ms(500), [] {});
  chip.clock_setup();
  constexpr simchip::Ticks kInternalOscillatorCycle = simchip::kTicksPerSecond / 8'000'000;
  EXPECT_GE(chip.now(), 1280 * simchip::NativeCore::kAccessCycles * kInternalOscillatorCycle);
  EXPECT_LT(chip.now(), simchip::from_ms(2));
}

}  // namespace

// The clock tree (platform/host/models/clock_tree.h): the RCC's control and
// status register (the low-speed oscillator and the reset flags, which a
// system reset keeps), and the crystal failing while it runs, in the tree and
// on the chip.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/host/chip.h"
#include "platform/host/models/clock_tree.h"
#include "platform/host/models/scheduler.h"
#include "platform/registers.h"

namespace {

constexpr std::uint32_t kCssf = 1u << 7;  // RCC_CIR: the clock security system saw the crystal fail

struct Rcc {
  simchip::Scheduler scheduler;
  simchip::ClockTree clocks{scheduler, simchip::ChipConfig{}};
  std::uint32_t read(std::uint32_t address) { return clocks.read(address, 4, simchip::Access::kBus); }
  std::uint32_t csr() { return read(RCC_CSR); }
  std::uint32_t cr() { return read(RCC_CR); }
  void settle(simchip::Ticks at) {
    scheduler.move_to(at);
    scheduler.run_due();
  }
};

TEST(ClockTreeCsr, the_low_speed_oscillator_reports_ready_its_start_up_after_lsion) {
  Rcc rcc;
  EXPECT_EQ(rcc.csr(), RCC_CSR_PORRSTF | RCC_CSR_PINRSTF);
  rcc.clocks.write(RCC_CSR, RCC_CSR_LSION, 4);
  rcc.settle(simchip::ChipConfig{}.lsi_startup - 1);
  EXPECT_FALSE(rcc.clocks.lsi_running());
  rcc.settle(simchip::ChipConfig{}.lsi_startup);
  EXPECT_TRUE(rcc.clocks.lsi_running());
  EXPECT_EQ(rcc.csr() & (RCC_CSR_LSION | RCC_CSR_LSIRDY), RCC_CSR_LSION | RCC_CSR_LSIRDY);
  // Stopped before it is ready, it never reports ready from that start.
  rcc.clocks.write(RCC_CSR, 0, 4);
  EXPECT_FALSE(rcc.clocks.lsi_running());
  rcc.clocks.start_lsi();
  rcc.clocks.write(RCC_CSR, 0, 4);
  rcc.settle(simchip::from_ms(10));
  EXPECT_EQ(rcc.csr() & (RCC_CSR_LSION | RCC_CSR_LSIRDY), 0u);
}

// Each cause sets its own flag; a system reset keeps the flags and stops the
// oscillator; RMVF clears the flags alone.
TEST(ClockTreeCsr, reset_flags_survive_a_system_reset_until_rmvf_clears_them) {
  const struct {
    simchip::ResetCause cause;
    std::uint32_t flag;
  } causes[] = {
      {simchip::ResetCause::kPowerOn, RCC_CSR_PORRSTF | RCC_CSR_PINRSTF},
      {simchip::ResetCause::kPin, RCC_CSR_PINRSTF},
      {simchip::ResetCause::kSoftware, RCC_CSR_SFTRSTF},
      {simchip::ResetCause::kWatchdog, RCC_CSR_IWDGRSTF},
      {simchip::ResetCause::kWindowWatchdog, RCC_CSR_WWDGRSTF},
      {simchip::ResetCause::kLowPower, RCC_CSR_LPWRRSTF},
  };
  for (const auto& c : causes) {
    SCOPED_TRACE(c.flag);
    Rcc rcc;
    rcc.clocks.write(RCC_CSR, RCC_CSR_RMVF, 4);
    EXPECT_EQ(rcc.csr(), 0u);
    rcc.clocks.write(RCC_CSR, RCC_CSR_LSION, 4);
    rcc.clocks.flag_reset(c.cause);
    rcc.clocks.reset();
    EXPECT_EQ(rcc.csr(), c.flag);
    rcc.clocks.write(RCC_CSR, RCC_CSR_RMVF | RCC_CSR_LSION, 4);
    EXPECT_EQ(rcc.csr(), RCC_CSR_LSION);
  }
}

// ---- the crystal failing while it runs --------------------------------------------
// The system clock each case runs from before the crystal fails.
enum class Source { kHsi, kHse, kPllFromHse, kPllFromHsi };

struct CrystalFailureCase {
  const char* name;
  Source source;
  bool css;                // CSSON set
  bool stops;              // fail_crystal() stops the system clock
  std::uint32_t sws;       // RCC_CFGR's SWS after it
  std::uint32_t hclk;      // HCLK after it (the rate the tree is set to)
  bool cssf;               // RCC_CIR's CSSF after it
  bool hse_on;             // RCC_CR's HSEON after it
};

void PrintTo(const CrystalFailureCase& c, std::ostream* os) { *os << c.name; }

class CrystalFailure : public ::testing::TestWithParam<CrystalFailureCase> {
 protected:
  // The crystal started and the system clock on `source`, as a clock set-up leaves it.
  void run_from(Source source, bool css) {
    rcc.clocks.write(RCC_CR, RCC_CR_HSION | RCC_CR_HSEON | (css ? RCC_CR_CSSON : 0), 4);
    rcc.settle(simchip::ChipConfig{}.crystal_startup);
    ASSERT_TRUE(rcc.clocks.crystal_running());
    rcc.clocks.write(FLASH_ACR, FLASH_ACR_LATENCY_2, 4);
    std::uint32_t cfgr = RCC_CFGR_PPRE1_DIV2 | RCC_CFGR_PLLMULL9;
    if (source != Source::kPllFromHsi) cfgr |= RCC_CFGR_PLLSRC;
    rcc.clocks.write(RCC_CFGR, cfgr, 4);
    if (source == Source::kPllFromHse || source == Source::kPllFromHsi) {
      rcc.clocks.write(RCC_CR, rcc.cr() | RCC_CR_PLLON, 4);
      rcc.settle(rcc.scheduler.now() + simchip::ChipConfig{}.pll_lock);
      cfgr |= RCC_CFGR_SW_PLL;
    }
    if (source == Source::kHse) cfgr |= RCC_CFGR_SW_HSE;
    rcc.clocks.write(RCC_CFGR, cfgr, 4);
  }
  Rcc rcc;
};

TEST_P(CrystalFailure, stops_the_system_clock_it_feeds_unless_the_security_system_switches_it) {
  const CrystalFailureCase& c = GetParam();
  run_from(c.source, c.css);
  EXPECT_EQ(rcc.clocks.crystal_failure_stops_system_clock(), c.stops);
  EXPECT_EQ(rcc.clocks.fail_crystal(), c.stops);
  EXPECT_EQ(rcc.clocks.system_clock_running(), !c.stops);
  EXPECT_FALSE(rcc.clocks.crystal_running());
  EXPECT_EQ(rcc.cr() & RCC_CR_HSERDY, 0u);
  // A PLL fed from the crystal loses its input; one fed from HSI / 2 keeps its lock.
  EXPECT_EQ((rcc.cr() & RCC_CR_PLLRDY) != 0, c.source == Source::kPllFromHsi);
  EXPECT_EQ(rcc.read(RCC_CFGR) & RCC_CFGR_SWS, c.sws);
  EXPECT_EQ(rcc.clocks.clocks().hclk, c.hclk);
  EXPECT_EQ((rcc.read(RCC_CIR) & kCssf) != 0, c.cssf);
  EXPECT_EQ((rcc.cr() & RCC_CR_HSEON) != 0, c.hse_on);
  // Gone for good: a reset runs the internal oscillator, and the crystal
  // never reports ready again.
  rcc.clocks.reset();
  EXPECT_TRUE(rcc.clocks.system_clock_running());
  rcc.clocks.write(RCC_CR, RCC_CR_HSION | RCC_CR_HSEON, 4);
  rcc.settle(rcc.scheduler.now() + simchip::from_ms(10));
  EXPECT_FALSE(rcc.clocks.crystal_running());
}

INSTANTIATE_TEST_SUITE_P(
    Sources, CrystalFailure,
    ::testing::Values(
        // The station's own set-up: PLL x9 from the crystal, no clock security system.
        CrystalFailureCase{"pll_from_the_crystal", Source::kPllFromHse, false, true, RCC_CFGR_SWS_PLL, 72'000'000, false, true},
        CrystalFailureCase{"the_crystal_itself", Source::kHse, false, true, RCC_CFGR_SWS_HSE, 8'000'000, false, true},
        CrystalFailureCase{"internal_oscillator", Source::kHsi, false, false, 0, 8'000'000, false, true},
        CrystalFailureCase{"pll_from_the_internal_oscillator", Source::kPllFromHsi, false, false, RCC_CFGR_SWS_PLL,
                           36'000'000, false, true},
        // The clock security system switches a clock taken from the crystal to HSI.
        CrystalFailureCase{"security_pll_from_the_crystal", Source::kPllFromHse, true, false, 0, 8'000'000, true, false},
        CrystalFailureCase{"security_the_crystal_itself", Source::kHse, true, false, 0, 8'000'000, true, false},
        CrystalFailureCase{"security_internal_oscillator", Source::kHsi, true, false, 0, 8'000'000, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// CSSF stays through a write of the ready flags' clears until CSSC clears it.
TEST(CrystalFailure, cssf_holds_until_cssc) {
  Rcc rcc;
  rcc.clocks.write(RCC_CR, RCC_CR_HSION | RCC_CR_HSEON | RCC_CR_CSSON, 4);
  rcc.settle(simchip::ChipConfig{}.crystal_startup);
  rcc.clocks.fail_crystal();
  rcc.clocks.write(RCC_CIR, RCC_CIR_HSERDYIE, 4);
  EXPECT_EQ(rcc.read(RCC_CIR), kCssf | RCC_CIR_HSERDYIE);
  rcc.clocks.write(RCC_CIR, RCC_CIR_CLEAR_ALL, 4);  // CSSC among the clears
  EXPECT_EQ(rcc.read(RCC_CIR), 0u);
}

// On the chip, natively: the host build cannot stand still, so a failure
// that would stop its clock is refused with nothing changed; one that leaves
// the clock running (the internal oscillator after a crystal that never
// started) is taken.
TEST(CrystalFailureOnTheChip, stopping_the_native_core_needs_the_board_image) {
  simchip::Chip chip;
  chip.clock_setup();
  ASSERT_TRUE(chip.crystal_running());
  try {
    chip.fail_crystal();
    FAIL() << "taken natively";
  } catch (const simchip::BusFault& e) {
    EXPECT_NE(std::string(e.what()).find("needs the board image (--image)"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(chip.crystal_running());
  EXPECT_EQ(chip.clocks().hclk, 72'000'000u);

  simchip::Chip internal({.crystal_present = false});
  internal.clock_setup();
  internal.fail_crystal();
  EXPECT_EQ(internal.clocks().hclk, 8'000'000u);
  EXPECT_FALSE(internal.crystal_running());
}

}  // namespace

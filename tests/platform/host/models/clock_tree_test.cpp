// The RCC's control and status register in the clock tree
// (platform/host/models/clock_tree.h): the low-speed oscillator and the
// reset flags, which a system reset keeps.
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/host/models/clock_tree.h"
#include "platform/host/models/scheduler.h"
#include "platform/registers.h"

namespace {

struct Rcc {
  simchip::Scheduler scheduler;
  simchip::ClockTree clocks{scheduler, simchip::ChipConfig{}};
  std::uint32_t csr() { return clocks.read(RCC_CSR, 4, simchip::Access::kBus); }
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

}  // namespace

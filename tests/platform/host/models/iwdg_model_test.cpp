// The independent watchdog (platform/host/models/iwdg_model.h): its key
// sequence, the lock on PR and RLR, the update flags, and when it resets the
// chip at the LSI's frequency.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>

#include "platform/host/models/clock_tree.h"
#include "platform/host/models/exception_state.h"
#include "platform/host/models/iwdg_model.h"
#include "platform/host/models/model_context.h"
#include "platform/host/models/scheduler.h"
#include "platform/registers.h"

namespace {

struct Watchdog {
  explicit Watchdog(std::uint32_t lsi_hz = 40'000) : clocks{scheduler, simchip::ChipConfig{.lsi_hz = lsi_hz}} {}
  simchip::Observers observers;
  simchip::Scheduler scheduler;
  simchip::ExceptionState exceptions{scheduler};
  simchip::ClockTree clocks;
  std::optional<simchip::Ticks> reset_at;
  std::function<void(simchip::ResetCause)> request_system_reset = [this](simchip::ResetCause cause) {
    EXPECT_EQ(cause, simchip::ResetCause::kWatchdog);
    EXPECT_FALSE(reset_at.has_value()) << "a second reset";
    reset_at = scheduler.now();
  };
  simchip::ModelContext context{scheduler, exceptions, clocks, observers, request_system_reset};
  simchip::IwdgModel iwdg{context};

  void write(std::uint32_t address, std::uint32_t value) { iwdg.write(address, value, 4); }
  std::uint32_t read(std::uint32_t address) { return iwdg.read(address, 4, simchip::Access::kBus); }
  void settle(simchip::Ticks at) {
    scheduler.move_to(at);
    scheduler.run_due();
  }
  // The firmware's start: unlock, PR, RLR, reload, start.
  void start(std::uint32_t pr, std::uint32_t rlr) {
    write(IWDG_KR, IWDG_KR_UNLOCK);
    write(IWDG_PR, pr);
    write(IWDG_RLR, rlr);
    write(IWDG_KR, IWDG_KR_RELOAD);
    write(IWDG_KR, IWDG_KR_START);
  }
};

// PR and RLR take a write only right after the key 0x5555; another key, or
// none, leaves them as they are.
TEST(IwdgModel, takes_pr_and_rlr_only_after_the_unlock_key) {
  const struct {
    const char* name;
    std::optional<std::uint32_t> key;  // written to KR before PR and RLR
    bool taken;
  } cases[] = {
      {"no key", std::nullopt, false},
      {"unlock", IWDG_KR_UNLOCK, true},
      {"reload key", IWDG_KR_RELOAD, false},
      {"another value", 0x1234, false},
      {"unlock in the upper half only", 0x55550000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Watchdog w;
    if (c.key) w.write(IWDG_KR, *c.key);
    w.write(IWDG_PR, 3);
    w.write(IWDG_RLR, 0x123);
    EXPECT_EQ(w.read(IWDG_PR), c.taken ? 3u : 0u);
    EXPECT_EQ(w.read(IWDG_RLR), c.taken ? 0x123u : IWDG_RLR_MAX);
  }
  // A key other than the unlock key locks them again.
  Watchdog w;
  w.write(IWDG_KR, IWDG_KR_UNLOCK);
  w.write(IWDG_KR, IWDG_KR_RELOAD);
  w.write(IWDG_RLR, 0x10);
  EXPECT_EQ(w.read(IWDG_RLR), IWDG_RLR_MAX);
}

// PVU and RVU show an update in progress for a few LSI periods (5 here)
// after the write, each for its own register.
TEST(IwdgModel, shows_each_update_in_progress_for_a_few_lsi_periods) {
  const struct {
    std::uint32_t address, flag;
  } cases[] = {{IWDG_PR, IWDG_SR_PVU}, {IWDG_RLR, IWDG_SR_RVU}};
  for (const auto& c : cases) {
    for (const std::uint32_t hz : {30'000u, 60'000u}) {
      SCOPED_TRACE(testing::Message() << simchip::hex(c.address) << " at " << hz << " Hz");
      Watchdog w(hz);
      w.write(IWDG_KR, IWDG_KR_UNLOCK);
      w.write(c.address, 1);
      EXPECT_EQ(w.read(IWDG_SR), c.flag);
      const simchip::Ticks update = (5 * simchip::kTicksPerSecond + hz - 1) / hz;
      w.settle(update - 1);
      EXPECT_EQ(w.read(IWDG_SR), c.flag);
      w.settle(update);
      EXPECT_EQ(w.read(IWDG_SR), 0u);
    }
  }
}

// Timeout = 4 * 2^PR * (RLR + 1) / f_LSI: the firmware's /8 and 0x707 give
// 360 ms at 40 kHz, 480 ms at 30 kHz and 240 ms at 60 kHz.
TEST(IwdgModel, resets_the_chip_when_the_counter_reaches_zero) {
  const struct {
    std::uint32_t lsi_hz, pr, rlr;
    simchip::Ticks timeout;
  } cases[] = {
      {40'000, IWDG_PR_DIV8, 0x707, simchip::from_ms(360)},
      {30'000, IWDG_PR_DIV8, 0x707, simchip::from_ms(480)},
      {60'000, IWDG_PR_DIV8, 0x707, simchip::from_ms(240)},
      {40'000, 0, 0, simchip::from_us(100)},
      {40'000, 6, IWDG_RLR_MAX, simchip::from_ms(26'214) + simchip::from_us(400)},
      {40'000, 7, IWDG_RLR_MAX, simchip::from_ms(26'214) + simchip::from_us(400)},  // 7 divides by 256 as 6 does
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.lsi_hz << " Hz, PR " << c.pr << ", RLR " << c.rlr);
    Watchdog w(c.lsi_hz);
    w.start(c.pr, c.rlr);
    EXPECT_TRUE(w.iwdg.running());
    w.settle(c.timeout - 1);
    EXPECT_FALSE(w.reset_at.has_value()) << "too early";
    w.settle(c.timeout);
    EXPECT_EQ(w.reset_at, c.timeout);
  }
}

// Each reload starts the count again from RLR; a reload before the start
// does not start it.
TEST(IwdgModel, a_reload_postpones_the_reset_by_a_whole_timeout) {
  Watchdog w;
  w.write(IWDG_KR, IWDG_KR_RELOAD);
  w.settle(simchip::from_ms(500));
  EXPECT_FALSE(w.iwdg.running());
  EXPECT_FALSE(w.reset_at.has_value());
  const simchip::Ticks start = w.scheduler.now();
  w.start(IWDG_PR_DIV8, 0x707);
  for (int pass = 1; pass <= 5; ++pass) {
    w.settle(start + pass * simchip::from_ms(300));
    w.write(IWDG_KR, IWDG_KR_RELOAD);
  }
  EXPECT_FALSE(w.reset_at.has_value());
  const simchip::Ticks last = w.scheduler.now();
  w.settle(last + simchip::from_ms(359));
  EXPECT_FALSE(w.reset_at.has_value());
  w.settle(last + simchip::from_ms(360));
  EXPECT_EQ(w.reset_at, last + simchip::from_ms(360));
}

// A change of the LSI's frequency keeps the count so far and runs the rest
// at the new rate: half the time at 40 kHz, the other half's counts at 20 kHz.
TEST(IwdgModel, counts_the_rest_at_a_new_lsi_frequency) {
  Watchdog w;
  w.start(IWDG_PR_DIV8, 0x707);
  w.settle(simchip::from_ms(180));
  w.clocks.set_lsi_hz(20'000);
  w.settle(simchip::from_ms(180 + 359));
  EXPECT_FALSE(w.reset_at.has_value());
  w.settle(simchip::from_ms(180 + 361));
  ASSERT_TRUE(w.reset_at.has_value());
  EXPECT_NEAR(static_cast<double>(*w.reset_at), static_cast<double>(simchip::from_ms(540)), simchip::from_ms(1));
}

// Only a reset stops it: the stop key does not exist, and writes of PR and
// RLR while running take effect at the next reload.
TEST(IwdgModel, once_started_runs_until_a_reset) {
  Watchdog w;
  w.start(IWDG_PR_DIV8, 0x707);
  w.write(IWDG_KR, 0);
  w.write(IWDG_KR, IWDG_KR_UNLOCK);
  w.write(IWDG_RLR, 0x10);
  w.settle(simchip::from_ms(360));
  EXPECT_EQ(w.reset_at, simchip::from_ms(360)) << "RLR taken only at a reload";
  w.iwdg.reset();
  EXPECT_FALSE(w.iwdg.running());
  EXPECT_EQ(w.read(IWDG_RLR), IWDG_RLR_MAX);
  w.settle(simchip::from_ms(2000));
}

}  // namespace

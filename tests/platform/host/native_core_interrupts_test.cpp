// Interrupts of the simulated core: taken between accesses, with priorities.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/access.h"
#include "platform/host/chip.h"
#include "platform/host/native_core.h"
#include "platform/nvic.h"
#include "platform/rcc.h"
#include "platform/registers.h"
#include "platform/system_clock.h"
#include "platform/usart.h"

namespace {

std::vector<std::string>* g_log = nullptr;

// The tick handler waits on the bus for a received byte; the receive handler
// takes it. The receive interrupt may pre-empt the tick, never the reverse.
void slow_tick() {
  g_log->push_back("tick in");
  while (USART_GetFlagStatus(USART3, USART_FLAG_RXNE) == SET || g_log->back() == "tick in") {
    if (g_log->back() != "tick in") break;
  }
  g_log->push_back("tick out");
}

void receive() {
  g_log->push_back("rx");
  USART_ReceiveData(USART3);
}

void set_up_display_port() {
  RCC_APB1PeriphClockCmd(RCC_APB1Periph_USART3, ENABLE);
  USART_InitTypeDef init;
  USART_StructInit(&init);
  USART_Init(USART3, &init);
  USART_Cmd(USART3, ENABLE);
  USART_ITConfig(USART3, USART_IT_RXNE, ENABLE);
  NVIC_InitTypeDef nvic{USART3_IRQ, 0, 0, ENABLE};
  NVIC_Init(&nvic);
}

TEST(Interrupts, the_receive_interrupt_pre_empts_the_tick_handler) {
  std::vector<std::string> log;
  g_log = &log;
  simchip::Chip chip;
  chip.clock_setup();
  simchip::set_native_handler(chip, 15, slow_tick);
  simchip::set_native_handler(chip, 16 + 39, receive);
  chip.run_code(
      [&] {
        set_up_display_port();
        SysTick_Config(72'000);
        chip.schedule(chip.now() + simchip::from_us(900), [&] { chip.send_serial(3, {0x42}, 9600); });
        for (;;) platform::cpu_relax();
      },
      simchip::from_ms(3));
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[0], "tick in");
  EXPECT_EQ(log[1], "rx");
  EXPECT_EQ(log[2], "tick out");
}

void busy_receive() {
  g_log->push_back("rx in");
  // A long handler: the tick falls due meanwhile and must wait.
  for (int i = 0; i < 50'000; ++i) platform::read32(RCC_CR + (i % 2) * 4);  // about 5.6 ms
  USART_ReceiveData(USART3);
  g_log->push_back("rx out");
}

void tick() { g_log->push_back("tick"); }

TEST(Interrupts, the_tick_never_pre_empts_the_receive_interrupt) {
  std::vector<std::string> log;
  g_log = &log;
  simchip::Chip chip;
  chip.clock_setup();
  simchip::set_native_handler(chip, 15, tick);
  simchip::set_native_handler(chip, 16 + 39, busy_receive);
  chip.run_code(
      [&] {
        set_up_display_port();
        chip.send_serial(3, {0x42}, 9600);
        SysTick_Config(72'000);
        for (;;) platform::cpu_relax();
      },
      simchip::from_ms(12));
  // Ticks fall due while the receive handler runs; they wait until it ends.
  const auto in = std::find(log.begin(), log.end(), "rx in");
  ASSERT_NE(in, log.end());
  ASSERT_NE(in + 1, log.end());
  EXPECT_EQ(*(in + 1), "rx out");
  ASSERT_NE(in + 2, log.end());
  EXPECT_EQ(*(in + 2), "tick");
}

void quiet_tick() {}

// A handler run between two reads of a flag makes the second a read of its
// own, at the core's pace, not a poll that jumps to the next event (as on the
// emulated core, where the handler's code runs between them).
TEST(Interrupts, a_read_repeated_after_a_handler_ran_is_no_poll) {
  simchip::Chip chip;
  chip.clock_setup();
  simchip::set_native_handler(chip, 15, quiet_tick);
  chip.run_code(
      [&] {
        set_up_display_port();
        SysTick_Config(7'200);  // a tick every 100 us, ten in a byte at 9600 baud
        USART_SendData(USART3, 0x41);
        USART_SendData(USART3, 0x42);  // waits in DR: TXE stays clear for a byte's time
        ASSERT_EQ(USART_GetFlagStatus(USART3, USART_FLAG_TXE), RESET);
        platform::cpu_relax();  // on to the first tick, whose handler runs
        const simchip::Ticks after_tick = chip.now();
        EXPECT_EQ(USART_GetFlagStatus(USART3, USART_FLAG_TXE), RESET);
        EXPECT_EQ(chip.now() - after_tick, simchip::NativeCore::kAccessCycles);
        // Read again with nothing in between: a poll, on to the next tick.
        EXPECT_EQ(USART_GetFlagStatus(USART3, USART_FLAG_TXE), RESET);
        EXPECT_GE(chip.now() - after_tick, simchip::from_us(99));
      },
      simchip::from_ms(5));
  EXPECT_EQ(chip.interrupts_taken(15), 2u);
}

TEST(Interrupts, a_taken_exception_without_a_handler_stops_the_run) {
  simchip::Chip chip;
  chip.clock_setup();
  simchip::set_native_handler(chip, 15, nullptr);
  EXPECT_THROW(chip.run_code(
                   [] {
                     SysTick_Config(72'000);
                     for (;;) platform::cpu_relax();
                   },
                   simchip::from_ms(5)),
               simchip::BusFault);
}

int g_ticks_entered = 0;

// A tick handler that outlasts a millisecond on the bus.
void long_tick() {
  ++g_ticks_entered;
  for (int i = 0; i < 10'000; ++i) platform::read32(RCC_CR);
}

// A run that ends while a handler runs leaves the handler: the next run
// takes that exception again instead of running at the handler's priority.
TEST(Interrupts, a_run_ending_inside_a_handler_leaves_it_so_a_later_run_takes_it_again) {
  g_ticks_entered = 0;
  simchip::Chip chip;
  chip.clock_setup();
  simchip::set_native_handler(chip, 15, long_tick);
  const bool finished = chip.run_code(
      [&] {
        SysTick_Config(72'000);
        for (;;) platform::cpu_relax();
      },
      chip.now() + simchip::from_us(1'500));
  ASSERT_FALSE(finished);
  ASSERT_EQ(g_ticks_entered, 1);
  chip.run_code([&] { for (;;) platform::cpu_relax(); }, chip.now() + simchip::from_ms(5));
  EXPECT_GE(g_ticks_entered, 3);
}

std::vector<simchip::Ticks>* g_wraps = nullptr;
simchip::Chip* g_chip = nullptr;

void record_wrap() { g_wraps->push_back(g_chip->now()); }

// A change of the counter's reload value or clock while it runs: the period
// running then ends as it began, every later one has the new length. The
// counter starts at 8 MHz (HSI) with the PLL locked at 72 MHz beside it and
// no flash wait states.
struct ReloadChange {
  const char* what;
  void (*change)();
  simchip::Ticks new_period;       // in ticks
  simchip::Ticks cycle_after = 9;  // ticks of a core cycle after the change
};

constexpr std::uint32_t kTickOn = STK_CTRL_ENABLE | STK_CTRL_TICKINT;
constexpr std::uint32_t kTickOnHclk = kTickOn | STK_CTRL_CLKSOURCE;
std::uint32_t g_cfgr_on_pll = 0;

void at_8_mhz_beside_a_locked_pll() {
  SystemInit();
  g_cfgr_on_pll = platform::read32(RCC_CFGR);
  platform::write32(RCC_CFGR, (g_cfgr_on_pll & ~RCC_CFGR_SW) | RCC_CFGR_SW_HSI);
  platform::write32(FLASH_ACR, 0);
}

constexpr ReloadChange kReloadChanges[] = {
    {"a shorter reload value", [] { platform::write32(STK_LOAD, 499); }, 500 * 9},
    {"a longer reload value", [] { platform::write32(STK_LOAD, 1999); }, 2000 * 9},
    {"the counter clock from HCLK to HCLK / 8", [] { platform::write32(STK_CTRL, kTickOn); }, 1000 * 9 * 8},
    {"the same control value again", [] { platform::write32(STK_CTRL, kTickOnHclk); }, 1000 * 9},
    {"a switch to 72 MHz that the wait states refuse (a fault)",
     [] { platform::write32(RCC_CFGR, g_cfgr_on_pll); }, 1000, 1},
};

TEST(SysTick, a_change_while_the_counter_runs_sets_the_length_of_the_periods_after_the_running_one) {
  for (const ReloadChange& change : kReloadChanges) {
    SCOPED_TRACE(change.what);
    std::vector<simchip::Ticks> wraps;
    simchip::Chip chip;
    g_wraps = &wraps;
    g_chip = &chip;
    simchip::set_native_handler(chip, SYSTICK_EXCEPTION, record_wrap);
    simchip::Ticks started = 0;
    chip.run_code([&] {
      at_8_mhz_beside_a_locked_pll();
      platform::write32(STK_LOAD, 999);
      platform::write32(STK_VAL, 0);
      platform::write32(STK_CTRL, kTickOnHclk);
      started = chip.now();
    });
    constexpr simchip::Ticks kFirstPeriod = 1000 * 9;
    chip.advance_to(started + kFirstPeriod / 3);
    try {
      chip.run_code(change.change);
    } catch (const simchip::BusFault&) {
    }
    chip.advance_to(started + kFirstPeriod + 3 * change.new_period);
    // Each handler is entered the entry's cycles after its wrap.
    std::vector<simchip::Ticks> expected;
    for (simchip::Ticks k = 0; k <= 3; ++k) {
      expected.push_back(started + kFirstPeriod + k * change.new_period + simchip::kIrqEntryCycles * change.cycle_after);
    }
    EXPECT_EQ(wraps, expected);
    g_wraps = nullptr;
    g_chip = nullptr;
  }
}

}  // namespace

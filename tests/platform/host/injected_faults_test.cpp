// Faults injected into the simulated chip's peripherals (Chip::stop_tick,
// stop_uart_transmitter): they act on the native core too.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/host/chip.h"
#include "platform/registers.h"

namespace {

struct TxLog : simchip::ChipObserver {
  std::vector<std::uint8_t> bytes;
  void on_serial_tx(int, const simchip::SerialByte& byte) override { bytes.push_back(byte.value); }
};

// Stopped, the counter keeps its value and wraps no more, whatever the
// firmware writes.
TEST(InjectedFaults, a_stopped_tick_counts_no_more) {
  simchip::Chip chip;
  chip.write(STK_LOAD, 7'999, 4);  // 1 ms at the reset clock
  chip.write(STK_CTRL, STK_CTRL_ENABLE | STK_CTRL_CLKSOURCE, 4);
  chip.advance_to(simchip::from_us(2'500));
  EXPECT_NE(chip.read(STK_CTRL, 4) & STK_CTRL_COUNTFLAG, 0u);
  const std::uint32_t val = chip.read(STK_VAL, 4);
  EXPECT_NE(val, 0u);
  chip.stop_tick();
  for (const std::uint32_t ctrl : {0u, STK_CTRL_ENABLE | STK_CTRL_CLKSOURCE}) {
    chip.write(STK_CTRL, ctrl, 4);
    chip.advance_to(chip.now() + simchip::from_ms(5));
    EXPECT_EQ(chip.read(STK_CTRL, 4) & STK_CTRL_COUNTFLAG, 0u);
    EXPECT_EQ(chip.read(STK_VAL, 4), val);
  }
}

// Stopped, the transmitter sends the byte it is shifting out and no other:
// TXE never sets again.
TEST(InjectedFaults, a_stopped_transmitter_never_reports_txe_again) {
  simchip::Chip chip;
  TxLog log;
  chip.add_observer(&log);
  chip.write(RCC_APB1ENR, RCC_APB1ENR_USART2EN, 4);
  chip.write(USART_BRR(USART2_BASE), 8'000'000 / 9600, 4);
  chip.write(USART_CR1(USART2_BASE), USART_CR1_UE | USART_CR1_TE, 4);
  chip.write(USART_DR(USART2_BASE), 'a', 4);  // into the shift register at once
  chip.write(USART_DR(USART2_BASE), 'b', 4);  // waits in DR
  chip.stop_uart_transmitter(2);
  chip.advance_to(simchip::from_ms(50));
  EXPECT_EQ(log.bytes, std::vector<std::uint8_t>{'a'});
  EXPECT_EQ(chip.read(USART_SR(USART2_BASE), 4) & (USART_SR_TXE | USART_SR_TC), 0u);
  EXPECT_THROW(chip.stop_uart_transmitter(4), simchip::BusFault);
}

TEST(InjectedFaults, the_core_ones_need_the_board_image) {
  simchip::Chip chip;
  EXPECT_THROW(chip.inject_hang(), simchip::BusFault);
  EXPECT_THROW(chip.inject_flip_register("r13", 0), std::invalid_argument);
  EXPECT_THROW(chip.set_lsi_hz(0), std::invalid_argument);
}

}  // namespace

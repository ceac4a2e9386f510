// The USART models: bytes timed from BRR and the bus clock, bytes received as
// the chip samples them.
#include <gtest/gtest.h>

#include <vector>

#include "platform/access.h"
#include "platform/host/chip.h"
#include "platform/host/native_core.h"
#include "platform/rcc.h"
#include "platform/usart.h"

namespace {

struct Capture : simchip::ChipObserver {
  std::vector<simchip::SerialByte> tx;
  void on_serial_tx(int usart, const simchip::SerialByte& byte) override {
    if (usart == 3) tx.push_back(byte);
  }
};

void open_display_port(std::uint32_t baud) {
  RCC_APB1PeriphClockCmd(RCC_APB1Periph_USART3, ENABLE);
  USART_InitTypeDef init;
  USART_StructInit(&init);
  init.USART_BaudRate = baud;
  USART_Init(USART3, &init);
  USART_Cmd(USART3, ENABLE);
}

void send(std::uint8_t byte) {
  while (USART_GetFlagStatus(USART3, USART_FLAG_TXE) == RESET) {
  }
  USART_SendData(USART3, byte);
}

TEST(UsartTransmit, times_each_byte_from_brr_and_pclk1) {
  simchip::Chip chip;
  chip.clock_setup();
  Capture capture;
  chip.add_observer(&capture);
  chip.run_code([] {
    open_display_port(9600);
    for (std::uint8_t b : {0x41, 0x42, 0x43}) send(b);
    while (USART_GetFlagStatus(USART3, USART_FLAG_TC) == RESET) {
    }
  });
  ASSERT_EQ(capture.tx.size(), 3u);
  const simchip::Ticks bit = 3750 * 2;  // BRR 3750 at 36 MHz, in 72 MHz ticks
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(capture.tx[i].value, 0x41 + i);
    EXPECT_EQ(capture.tx[i].bit_time, bit);
    EXPECT_EQ(capture.tx[i].end - capture.tx[i].start, 10 * bit);
  }
  // Back to back: the second byte waited in the data register.
  EXPECT_EQ(capture.tx[1].start, capture.tx[0].end);
  EXPECT_EQ(capture.tx[2].start, capture.tx[1].end);
  EXPECT_NEAR(chip.serial_baud(3), 9600.0, 0.01);
}

// A change between two bytes times the second byte by the new setting.
struct TimingChange {
  const char* name;
  void (*change)();
  simchip::Ticks bit;          // of the second byte, in ticks
  simchip::Ticks half_bits;    // its frame in half bits
};

class UsartTiming : public ::testing::TestWithParam<TimingChange> {};

TEST_P(UsartTiming, the_byte_after_a_change_is_timed_by_it) {
  const TimingChange& c = GetParam();
  simchip::Chip chip;
  chip.clock_setup();
  Capture capture;
  chip.add_observer(&capture);
  chip.run_code([&] {
    open_display_port(9600);
    send(0x41);
    while (USART_GetFlagStatus(USART3, USART_FLAG_TC) == RESET) {
    }
    c.change();
    send(0x42);
    send(0x43);
    while (USART_GetFlagStatus(USART3, USART_FLAG_TC) == RESET) {
    }
  });
  ASSERT_EQ(capture.tx.size(), 3u);
  EXPECT_EQ(capture.tx[0].bit_time, 3750 * 2);
  EXPECT_EQ(capture.tx[0].end - capture.tx[0].start, 10 * 3750 * 2);
  for (std::size_t i = 1; i < 3; ++i) {
    EXPECT_EQ(capture.tx[i].bit_time, c.bit) << i;
    EXPECT_EQ(capture.tx[i].end - capture.tx[i].start, c.bit * c.half_bits / 2) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Changes, UsartTiming,
    ::testing::Values(
        TimingChange{"brr", [] { platform::write16(USART_BRR(USART3_BASE), 1875); }, 1875 * 2, 20},
        TimingChange{"nine_data_bits",
                     [] { platform::set_bits16(USART_CR1(USART3_BASE), USART_CR1_M); }, 3750 * 2, 22},
        TimingChange{"half_a_stop_bit",
                     [] { platform::set_bits16(USART_CR2(USART3_BASE), 1u << 12); }, 3750 * 2, 19},
        TimingChange{"one_and_a_half_stop_bits",
                     [] { platform::set_bits16(USART_CR2(USART3_BASE), 3u << 12); }, 3750 * 2, 21},
        // APB1 at HCLK / 4 (18 MHz) instead of / 2: each bus cycle twice as long.
        TimingChange{"bus_clock",
                     [] {
                       platform::write32(RCC_CFGR, (platform::read32(RCC_CFGR) & ~RCC_CFGR_PPRE1) | (5u << 8));
                     },
                     3750 * 4, 20}),
    [](const ::testing::TestParamInfo<TimingChange>& info) { return info.param.name; });

// A repeated read of a flag that an event will change is a poll: nothing the
// firmware can see happens before that event, so the read jumps to it. Only
// the register's own address makes it one: the same flag read again through
// its bit-band alias (which lies in no register window, so no event source is
// known for it) is read at the core's pace.
struct FlagPoll {
  const char* what;
  bool (*txe)();  // one read of the flag
  bool jumps;
};

constexpr FlagPoll kFlagPolls[] = {
    {"the driver's status read", [] { return USART_GetFlagStatus(USART3, USART_FLAG_TXE) == SET; }, true},
    {"the status register as a word", [] { return (platform::read32(USART_SR(USART3_BASE)) & USART_SR_TXE) != 0; },
     true},
    {"its bit-band alias", [] { return platform::read32(bitband(USART_SR(USART3_BASE), 7)) != 0; }, false},
};

TEST(UsartTransmit, a_repeated_flag_read_jumps_to_the_byte_only_at_the_registers_own_address) {
  for (const FlagPoll& poll : kFlagPolls) {
    SCOPED_TRACE(poll.what);
    simchip::Chip chip;
    chip.clock_setup();
    Capture capture;
    chip.add_observer(&capture);
    chip.run_code([&] {
      open_display_port(9600);
      USART_SendData(USART3, 0x41);
      USART_SendData(USART3, 0x42);  // waits in DR: TXE stays clear for a byte's time
      EXPECT_FALSE(poll.txe());
      EXPECT_TRUE(capture.tx.empty());
      const simchip::Ticks before = chip.now();
      const bool again = poll.txe();
      if (poll.jumps) {
        EXPECT_TRUE(again);
        ASSERT_EQ(capture.tx.size(), 1u);
        EXPECT_EQ(chip.now(), capture.tx[0].end + simchip::NativeCore::kAccessCycles);
      } else {
        EXPECT_FALSE(again);
        EXPECT_TRUE(capture.tx.empty());
        EXPECT_EQ(chip.now() - before, simchip::NativeCore::kAccessCycles);
      }
    });
  }
}

TEST(UsartTransmit, writing_data_with_the_transmitter_off_stops_the_run) {
  simchip::Chip chip;
  EXPECT_THROW(chip.run_code([] {
                 RCC_APB1PeriphClockCmd(RCC_APB1Periph_USART3, ENABLE);
                 USART_SendData(USART3, 0x41);
               }),
               simchip::BusFault);
}

struct RxCase {
  const char* name;
  std::uint32_t sender_baud;
  bool read_correctly;
};

class UsartReceive : public ::testing::TestWithParam<RxCase> {};

TEST_P(UsartReceive, samples_the_line_at_its_own_rate) {
  const RxCase& c = GetParam();
  simchip::Chip chip({.crystal_present = false});  // 9600 becomes 9604 baud
  chip.clock_setup();
  std::vector<std::uint8_t> got;
  chip.run_code([&] {
    open_display_port(9600);
    chip.send_serial(3, {0x55, 0xA3, 0x81}, c.sender_baud);
    while (got.size() < 3) {
      while (USART_GetFlagStatus(USART3, USART_FLAG_RXNE) == RESET) {
      }
      got.push_back(static_cast<std::uint8_t>(USART_ReceiveData(USART3)));
    }
  }, simchip::from_ms(20));
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got == (std::vector<std::uint8_t>{0x55, 0xA3, 0x81}), c.read_correctly);
}

INSTANTIATE_TEST_SUITE_P(Rates, UsartReceive,
                         ::testing::Values(RxCase{"matching", 9600, true},
                                           RxCase{"twice_as_fast", 19200, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(UsartReceive, a_byte_not_read_in_time_is_lost_with_an_overrun) {
  simchip::Chip chip;
  chip.clock_setup();
  chip.run_code([&] {
    open_display_port(9600);
    chip.send_serial(3, {0x01, 0x02}, 9600);
  });
  chip.advance_to(chip.now() + simchip::from_ms(5));
  EXPECT_TRUE(chip.peek32(USART_SR(USART3_BASE)) & USART_SR_ORE);
  EXPECT_EQ(chip.peek32(USART_DR(USART3_BASE)), 0x01u);
}

}  // namespace

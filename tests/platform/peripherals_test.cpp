// The peripheral operations written on the access primitives, checked on the
// registers they leave.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "platform/access.h"
#include "platform/gpio.h"
#include "platform/host/chip.h"
#include "platform/nvic.h"
#include "platform/rcc.h"
#include "platform/registers.h"
#include "platform/usart.h"

namespace {

// CRL and CRH hold four bits per pin and reset to 0x4 in each, a floating input. Pin 10 is the
// third digit from the right in CRH, so 0xA there gives 0x44444A44. Pin 11 is set to the mode it
// already had, so its digit stays 4.
TEST(GpioInit, configures_only_the_named_pin) {
  simchip::Chip chip;
  chip.run_code([] {
    RCC_APB2PeriphClockCmd(RCC_APB2Periph_GPIOB, ENABLE);
    GPIO_InitTypeDef init;
    GPIO_StructInit(&init);
    init.GPIO_Pin = GPIO_Pin_10;
    init.GPIO_Mode = GPIO_Mode_AF_PP;
    GPIO_Init(GPIOB, &init);
    init.GPIO_Pin = GPIO_Pin_11;
    init.GPIO_Mode = GPIO_Mode_IN_FLOATING;
    GPIO_Init(GPIOB, &init);
    // Pull-up and pull-down share the configuration digit 0x8. The pin's ODR bit picks the
    // direction, which is why ODR is checked below as well.
    init.GPIO_Pin = GPIO_Pin_3;
    init.GPIO_Mode = GPIO_Mode_IPU;
    GPIO_Init(GPIOB, &init);
  });
  EXPECT_EQ(chip.peek32(GPIO_CRH(GPIOB_BASE)), 0x44444A44u);  // PB10 AF push-pull 2 MHz
  EXPECT_EQ(chip.peek32(GPIO_CRL(GPIOB_BASE)), 0x44448444u);  // PB3 input with pull
  EXPECT_EQ(chip.peek32(GPIO_ODR(GPIOB_BASE)), 1u << 3);      // ... pulled up
}

// The port and the time are dropped, so a log makes sense only for a test that drives a single
// port.
struct OutputLog : simchip::ChipObserver {
  std::vector<std::pair<int, bool>> changes;  // pin number, level
  void on_output(simchip::Pin pin, bool level, simchip::Ticks) override { changes.emplace_back(pin.number, level); }
};

// Gives all pins of the mask one mode, with the speed left at GPIO_StructInit's default. Port B's
// clock must be on before the call.
void configure(std::uint16_t pins, GPIOMode_TypeDef mode) {
  GPIO_InitTypeDef init;
  GPIO_StructInit(&init);
  init.GPIO_Pin = pins;
  init.GPIO_Mode = mode;
  GPIO_Init(GPIOB, &init);
}

// IDR follows every change it depends on: the pins' configuration, ODR (by
// ODR, BSRR and BRR) and the outside world's driving. Port B, pins 0..4: a
// push-pull output, an open-drain output, an input with pull, an alternate
// function output and a floating input (then analog).
struct InputDataStep {
  const char* what;
  // A plain function pointer, so the lambdas in the table capture nothing and get the chip as
  // their argument.
  void (*change)(simchip::Chip& chip);
  std::uint32_t idr;  // its low five bits after the change
};

// Takes the function that works out a register's address, such as GPIO_CRL, and applies it to port
// B.
void write_gpiob(std::uint32_t (*reg)(std::uint32_t), std::uint32_t value) {
  platform::write32(reg(GPIOB_BASE), value);
}

constexpr std::uint32_t kFiveKinds = 0x44449851;  // pin 0 0x1, 1 0x5, 2 0x8, 3 0x9, 4 0x4

// The steps run in order on one chip and each builds on the state left before it, so moving or
// removing one changes the values expected later. For example, pin 1 stays pulled low from the
// fourth step on, which is why letting go of pin 2 gives 0x0D and not 0x0F.
constexpr InputDataStep kInputDataSteps[] = {
    {"every pin a floating input", [](simchip::Chip&) {}, 0x00},
    {"the five kinds, ODR 0: only the alternate function reads 1",
     [](simchip::Chip& chip) { chip.run_code([] { write_gpiob(GPIO_CRL, kFiveKinds); }); }, 0x08},
    {"ODR 1 on pins 0..2: the outputs, the open drain let go and the pull-up read 1",
     [](simchip::Chip& chip) { chip.run_code([] { write_gpiob(GPIO_ODR, 0x7); }); }, 0x0F},
    {"pin 1's line pulled low: the open drain reads it",
     [](simchip::Chip& chip) { chip.drive({simchip::Port::B, 1}, false); }, 0x0D},
    {"pin 2 driven low against its pull-up", [](simchip::Chip& chip) { chip.drive({simchip::Port::B, 2}, false); }, 0x09},
    {"pin 0 reset by BRR", [](simchip::Chip& chip) { chip.run_code([] { write_gpiob(GPIO_BRR, 1u << 0); }); }, 0x08},
    {"pin 0 set by BSRR", [](simchip::Chip& chip) { chip.run_code([] { write_gpiob(GPIO_BSRR, 1u << 0); }); }, 0x09},
    {"pin 2 let go: its pull-up again", [](simchip::Chip& chip) { chip.release({simchip::Port::B, 2}); }, 0x0D},
    {"the floating input driven high", [](simchip::Chip& chip) { chip.drive({simchip::Port::B, 4}, true); }, 0x1D},
    {"the floating input made analog: reads 0",
     [](simchip::Chip& chip) { chip.run_code([] { write_gpiob(GPIO_CRL, kFiveKinds & ~0xF0000u); }); }, 0x0D},
    {"ODR 0 under pin 2 now undriven: pulled down",
     [](simchip::Chip& chip) { chip.run_code([] { write_gpiob(GPIO_BSRR, 1u << (16 + 2)); }); }, 0x09},
};

TEST(GpioInputData, follows_every_change_of_configuration_output_and_outside_world) {
  simchip::Chip chip;
  // The port's clock stays on between runs, so the steps can write its registers without enabling
  // it again.
  chip.run_code([] { RCC_APB2PeriphClockCmd(RCC_APB2Periph_GPIOB, ENABLE); });
  for (const InputDataStep& step : kInputDataSteps) {
    SCOPED_TRACE(step.what);
    step.change(chip);
    // The value is checked by a look from outside and by a read from running code, since the two
    // may take different paths to the register.
    EXPECT_EQ(chip.peek32(GPIO_IDR(GPIOB_BASE)) & 0x1F, step.idr);
    std::uint32_t read = 0;
    chip.run_code([&] { read = platform::read32(GPIO_IDR(GPIOB_BASE)); });
    EXPECT_EQ(read & 0x1F, step.idr);
    // The level must agree with IDR bit by bit, even for the analog pin 4, which counts as low
    // while it is still driven high.
    for (std::uint8_t pin = 0; pin < 5; ++pin) EXPECT_EQ(chip.level({simchip::Port::B, pin}), ((step.idr >> pin) & 1u) != 0);
  }
}

// Observers hear of each change of a general-purpose output's level once,
// lowest pin first; an alternate-function output or an input is not heard;
// a pin that becomes an output is heard if its level is not the one last told.
TEST(GpioOutputs, each_level_change_of_a_general_purpose_output_is_told_once) {
  simchip::Chip chip;
  OutputLog log;
  chip.add_observer(&log);
  const std::uint32_t bsrr = GPIO_BSRR(GPIOB_BASE);
  chip.run_code([&] {
    RCC_APB2PeriphClockCmd(RCC_APB2Periph_GPIOB, ENABLE);
    configure(GPIO_Pin_6 | GPIO_Pin_7, GPIO_Mode_Out_PP);
    configure(GPIO_Pin_8, GPIO_Mode_AF_PP);
    configure(GPIO_Pin_9, GPIO_Mode_Out_OD);
    configure(GPIO_Pin_5, GPIO_Mode_IN_FLOATING);
    // The new outputs start with ODR 0, and low is what a line counts as before anything was told,
    // so nothing is reported.
    EXPECT_TRUE(log.changes.empty());
    // Sets ODR on pins 5 to 9, but only 6, 7 and 9 are general-purpose outputs at this point. Pin
    // 5 keeps its ODR bit for the check at the end.
    platform::write32(bsrr, (1u << 9) | (1u << 8) | (1u << 7) | (1u << 6) | (1u << 5));
    EXPECT_EQ(log.changes, (std::vector<std::pair<int, bool>>{{6, true}, {7, true}, {9, true}}));
    log.changes.clear();
    platform::write32(bsrr, (1u << 7) | (1u << 6));  // no change
    EXPECT_TRUE(log.changes.empty());
    // The upper half of BSRR clears pins. Both changes come from one write and are still told
    // lowest pin first.
    platform::write32(bsrr, (1u << (16 + 9)) | (1u << (16 + 7)));
    EXPECT_EQ(log.changes, (std::vector<std::pair<int, bool>>{{7, false}, {9, false}}));
    log.changes.clear();
    configure(GPIO_Pin_6, GPIO_Mode_IN_FLOATING);  // drives nothing now: the pull-down holds it low
    EXPECT_EQ(log.changes, (std::vector<std::pair<int, bool>>{{6, false}}));
    log.changes.clear();
    // ODR changes under the input without a report; the second write leaves it 0 for when pin 6
    // becomes an output again.
    platform::write32(bsrr, 1u << 6);  // an input: not heard
    platform::write32(bsrr, 1u << (16 + 6));
    EXPECT_TRUE(log.changes.empty());
    configure(GPIO_Pin_5, GPIO_Mode_Out_PP);  // ODR 1 since the first write, never told
    configure(GPIO_Pin_6, GPIO_Mode_Out_PP);  // ODR 0 now, told low already
    EXPECT_EQ(log.changes, (std::vector<std::pair<int, bool>>{{5, true}}));
  });
}

// The expected brr is the bus clock divided by the baud rate, as a whole number: 36 MHz / 9600 =
// 3750, and 8 MHz / 115200 = 69.4 gives 69.
struct BaudCase {
  const char* name;
  bool crystal;
  std::uint32_t base;
  std::uint32_t baud;
  std::uint32_t brr;
};

class UsartInit : public ::testing::TestWithParam<BaudCase> {};

TEST_P(UsartInit, derives_the_divisor_from_the_bus_clock_in_force) {
  const BaudCase& c = GetParam();
  // Without the crystal, clock_setup leaves both buses at 8 MHz, which the divisors of the last
  // two cases rely on.
  simchip::Chip chip({.crystal_present = c.crystal});
  chip.clock_setup();
  chip.run_code([&] {
    // Both ports get their clock, so the body serves either base address.
    RCC_APB2PeriphClockCmd(RCC_APB2Periph_USART1, ENABLE);
    RCC_APB1PeriphClockCmd(RCC_APB1Periph_USART3, ENABLE);
    auto* port = reinterpret_cast<USART_TypeDef*>(c.base);
    USART_DeInit(port);
    USART_InitTypeDef init;
    USART_StructInit(&init);
    init.USART_BaudRate = c.baud;
    USART_Init(port, &init);
  });
  EXPECT_EQ(chip.peek32(USART_BRR(c.base)), c.brr);
  // The whole register is compared, so this also shows that USART_Init leaves the port disabled:
  // UE is not among the bits.
  EXPECT_EQ(chip.peek32(USART_CR1(c.base)), static_cast<std::uint32_t>(USART_CR1_TE | USART_CR1_RE));
  EXPECT_EQ(chip.peek32(USART_CR2(c.base)) & USART_CR2_STOP, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Clocks, UsartInit,
    ::testing::Values(BaudCase{"display_at_36_mhz", true, USART3_BASE, 9600, 3750},
                      BaudCase{"echo_at_72_mhz", true, USART1_BASE, 115200, 625},
                      BaudCase{"display_at_8_mhz", false, USART3_BASE, 9600, 833},
                      BaudCase{"echo_at_8_mhz", false, USART1_BASE, 115200, 69}),
    [](const auto& info) { return std::string(info.param.name); });

// The port is configured, enabled and given an interrupt first, so that CR1 and BRR have something
// to lose. SR is compared with its own reset value, which is not 0.
TEST(UsartDeInit, puts_the_registers_back_to_reset) {
  simchip::Chip chip;
  chip.run_code([] {
    RCC_APB1PeriphClockCmd(RCC_APB1Periph_USART3, ENABLE);
    USART_InitTypeDef init;
    USART_StructInit(&init);
    USART_Init(USART3, &init);
    USART_Cmd(USART3, ENABLE);
    USART_ITConfig(USART3, USART_IT_RXNE, ENABLE);
    USART_DeInit(USART3);
  });
  EXPECT_EQ(chip.peek32(USART_CR1(USART3_BASE)), 0u);
  EXPECT_EQ(chip.peek32(USART_BRR(USART3_BASE)), 0u);
  EXPECT_EQ(chip.peek32(USART_SR(USART3_BASE)), static_cast<std::uint32_t>(USART_SR_RESET));
}

TEST(NvicInit, runs_the_display_interrupt_at_priority_0_whatever_the_sub_priority) {
  simchip::Chip chip;
  chip.run_code([] {
    NVIC_InitTypeDef init{USART3_IRQ, 0, 2, ENABLE};
    NVIC_Init(&init);
  });
  // Each IPR word holds the priorities of four interrupts, one byte each. The word of IRQ 36 to 39
  // has IRQ 39 in its top byte, hence the shift by 24.
  EXPECT_EQ(chip.peek32(NVIC_IPR(36)) >> 24, 0u);  // byte of IRQ 39
  EXPECT_EQ(chip.peek32(NVIC_ISER(USART3_IRQ)), 1u << (USART3_IRQ - 32));
}

TEST(NvicInit, splits_the_priority_by_the_grouping_in_force) {
  simchip::Chip chip;
  chip.run_code([] {
    // The grouping must be written before NVIC_Init, which splits the priority by the value it
    // finds. AIRCR accepts a write only with the key 0x05FA in its upper half.
    platform::write32(SCB_AIRCR, (0x05FAu << 16) | (5u << SCB_AIRCR_PRIGROUP_SHIFT));  // 2 + 2 bits
    NVIC_InitTypeDef init{USART3_IRQ, 1, 2, ENABLE};
    NVIC_Init(&init);
  });
  // Pre-emption priority 1 is 01 and sub-priority 2 is 10, together 0110 in the top four bits of
  // the byte: 0x60.
  EXPECT_EQ(chip.peek32(NVIC_IPR(36)) >> 24, 0x60u);
}

TEST(SysTickConfig, programs_reload_priority_and_control) {
  simchip::Chip chip;
  // Starts at a value other than the expected 0, so that the check proves the call answered.
  std::uint32_t result = 9;
  chip.run_code([&] { result = SysTick_Config(72'000); });
  EXPECT_EQ(result, 0u);
  // The counter runs from the reload value down through 0, so 72,000 cycles need a reload of
  // 71,999.
  EXPECT_EQ(chip.peek32(STK_LOAD), 71'999u);
  EXPECT_EQ(chip.peek32(STK_CTRL) & 0x7, 7u);
  // SysTick is exception 15, whose priority is the top byte of this word. 0xF0 is the lowest
  // priority with four priority bits.
  EXPECT_EQ(chip.peek32(SCB_SHP_BASE + 8) >> 24, 0xF0u);
}

TEST(SysTickConfig, refuses_a_reload_beyond_24_bits_and_touches_nothing) {
  simchip::Chip chip;
  std::uint32_t result = 0;
  // The reload would be one less, 0x01000000, just past the 24-bit maximum 0x00FFFFFF.
  chip.run_code([&] { result = SysTick_Config(0x01000001); });
  EXPECT_EQ(result, 1u);
  EXPECT_EQ(chip.peek32(STK_CTRL), 0u);
  EXPECT_EQ(chip.peek32(STK_LOAD), 0u);
}

}  // namespace

/*
 * Runs single controller functions on a simulated chip and checks what they leave behind: register
 * contents, console bytes, display commands and changes of the output lines. The register tests
 * run the set-up code and read the registers afterwards. The display tests go through
 * display_commands, which brings up ports, display objects and link, drops the traffic this causes
 * and captures only what the function under test sends. They run in a fresh process, so that
 * nothing the firmware keeps in globals carries over from one case to the next.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controller/main.h"
#include "display/NexHardware.h"
#include "platform/registers.h"
#include "tests/controller/plant.h"
#include "tests/display/support/serial_capture.h"
#include "tests/support/fresh_process.h"

namespace {

using test::command;

// Only bits set in the mask are compared. A partial mask leaves the other bits of a shared
// register open, while `~0u` pins down the whole register.
struct RegisterCase {
  const char* name;
  std::uint32_t address;
  std::uint32_t mask;
  std::uint32_t expected;
};

// Found by argument-dependent lookup, so it has to stay in the namespace of RegisterCase. Without
// it a failure would print the raw bytes of the struct.
void PrintTo(const RegisterCase& c, std::ostream* os) { *os << c.name; }

class AfterPortConfig : public ::testing::TestWithParam<RegisterCase> {};

TEST_P(AfterPortConfig, register_holds_its_value) {
  const RegisterCase& c = GetParam();
  simchip::Chip chip;
  chip.run_code([] { PortConfig(); });
  EXPECT_EQ(chip.peek32(c.address) & c.mask, c.expected);
}

// CRL and CRH hold four bits a pin, CRL for pins 0 to 7 and CRH for 8 to 15: 2 is a push-pull
// output, 8 an input with a pull resistor. For such an input the ODR bit chooses pull-up. In
// GPIOC, digit 6 of CRL and digit 2 of CRH are 8, which makes PC6 and PC10 inputs, and ODR 0x0440
// sets exactly bits 6 and 10.
INSTANTIATE_TEST_SUITE_P(
    Registers, AfterPortConfig,
    ::testing::Values(RegisterCase{"port_clocks", RCC_APB2ENR, 0x1C, 0x1C},
                      RegisterCase{"gpiob_crl", GPIO_CRL(GPIOB_BASE), ~0u, 0x22222222},
                      RegisterCase{"gpiob_crh", GPIO_CRH(GPIOB_BASE), ~0u, 0x88880000},
                      RegisterCase{"gpioa_crl", GPIO_CRL(GPIOA_BASE), ~0u, 0x22222222},
                      RegisterCase{"gpioa_crh", GPIO_CRH(GPIOA_BASE), ~0u, 0x00088000},
                      RegisterCase{"gpioc_crl", GPIO_CRL(GPIOC_BASE), ~0u, 0x28222222},
                      RegisterCase{"gpioc_crh", GPIO_CRH(GPIOC_BASE), ~0u, 0x22222822},
                      RegisterCase{"gpioa_odr", GPIO_ODR(GPIOA_BASE), ~0u, 0x1800},
                      RegisterCase{"gpiob_odr", GPIO_ODR(GPIOB_BASE), ~0u, 0xF000},
                      RegisterCase{"gpioc_odr", GPIO_ODR(GPIOC_BASE), ~0u, 0x0440}),
    [](const auto& info) { return std::string(info.param.name); });

class AfterUart2Init : public ::testing::TestWithParam<RegisterCase> {};

TEST_P(AfterUart2Init, register_holds_its_value) {
  const RegisterCase& c = GetParam();
  simchip::Chip chip;
  // The order matters: PortConfig leaves PA2 and PA3 as plain outputs (0x22222222), and uart2_init
  // then has to turn them into B, alternate output, and 4, floating input.
  chip.run_code([] {
    PortConfig();
    uart2_init();
  });
  EXPECT_EQ(chip.peek32(c.address) & c.mask, c.expected);
}

// APB2ENR gains bit 0, the clock of the alternate functions, over the port clocks alone. CR1
// 0x200C is the enable bit 13 with transmitter bit 3 and receiver bit 2. The divisor 0x1D4C is
// 7500.
INSTANTIATE_TEST_SUITE_P(
    Registers, AfterUart2Init,
    ::testing::Values(RegisterCase{"afio_and_port_clocks", RCC_APB2ENR, 0x1D, 0x1D},
                      RegisterCase{"usart2_clock", RCC_APB1ENR, ~0u, 0x00020000},
                      RegisterCase{"gpioa_crl_with_pa2_alternate_output_and_pa3_floating", GPIO_CRL(GPIOA_BASE), ~0u,
                                   0x22224B22},
                      RegisterCase{"usart2_cr1_on_with_transmitter_and_receiver", USART_CR1(USART2_BASE), ~0u, 0x200C},
                      RegisterCase{"usart2_cr2_one_stop_bit", USART_CR2(USART2_BASE), 0x3000, 0},
                      RegisterCase{"usart2_cr3_untouched", USART_CR3(USART2_BASE), ~0u, 0},
                      RegisterCase{"usart2_brr", USART_BRR(USART2_BASE), ~0u, 0x1D4C}),
    [](const auto& info) { return std::string(info.param.name); });

// The baud rate is PCLK1 over the divisor, 36 MHz / 7500 = 4800, so it is right only with the
// clock tree set up first. A change of clock needs a new divisor.
TEST(Uart2, console_runs_at_4800_baud_from_its_divisor_and_pclk1) {
  simchip::Chip chip;
  test::SerialCapture capture(chip);
  chip.clock_setup();
  chip.run_code([] {
    PortConfig();
    uart2_init();
    uart2_putString("Ok");
  });
  test::drain(chip);
  EXPECT_EQ(chip.clocks().pclk1 / chip.peek32(USART_BRR(USART2_BASE)), 4800u);
  EXPECT_EQ(capture.text(test::kConsolePort), "Ok");
  ASSERT_FALSE(capture.bytes(test::kConsolePort).empty());
  // The bit time seen on the line confirms the rate independently of the register arithmetic
  // above.
  EXPECT_EQ(capture.bytes(test::kConsolePort)[0].bit_time, simchip::kTicksPerSecond / 4800);
}

// Bit-banding gives each peripheral bit a word of its own at 0x42000000 + offset x 32 + bit x 4.
// The input register of port C is at offset 0x11008, so bit 6 gives 0x220100 + 0x18.
TEST(Switch, entry_of_pc6_is_the_bit_band_word_of_its_input_bit) { EXPECT_EQ(Switch[0], 0x42220118u); }

struct LevelCase {
  const char* name;
  std::vector<simchip::Pin> low;
  int level;
};

class SwitchesToIntLevel : public ::testing::TestWithParam<LevelCase> {};

// The inputs are active low: a line counts when the plant pulls it to ground, and one left
// undriven reads high through its pull-up. That is why the table names the low lines and an open
// plant reads 0.
TEST_P(SwitchesToIntLevel, counts_each_low_level_line_at_its_weight_and_never_the_key) {
  const LevelCase& c = GetParam();
  simchip::Chip chip;
  for (const simchip::Pin& pin : c.low) chip.drive(pin, false);
  chip.run_code([&] {
    PortConfig();
    EXPECT_EQ(SwitchesToInt(), c.level);
  });
}

// The seven weights are powers of two from 1 to 64, so all lines low give 127. The start key
// shares the port set-up but must not add to the level.
INSTANTIATE_TEST_SUITE_P(
    Lines, SwitchesToIntLevel,
    ::testing::Values(LevelCase{"all_open", {}, 0}, LevelCase{"pc6_alone", {test::kLevelLines[0]}, 1},
                      LevelCase{"pb15_alone", {{simchip::Port::B, 15}}, 16},
                      LevelCase{"pb14_alone", {{simchip::Port::B, 14}}, 64},
                      LevelCase{"all_seven",
                                {test::kLevelLines.begin(), test::kLevelLines.end()}, 127},
                      LevelCase{"start_key_alone", {test::kStartKey}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

struct PercentCase {
  std::uint8_t value;
  std::uint8_t max;
  std::uint8_t percent;
};

class ToPercent : public ::testing::TestWithParam<PercentCase> {};

TEST_P(ToPercent, rounds_to_the_nearest_percent_halves_upwards) {
  EXPECT_EQ(toPercent(GetParam().value, GetParam().max), GetParam().percent);
}

// 1 of 255 is 0.39 % and goes down to 0, while 2 of 255 is 0.78 % and goes up to 1. A maximum of 0
// answers 0 instead of dividing by it, and a value above its maximum stops at 100.
INSTANTIATE_TEST_SUITE_P(Table, ToPercent,
                         ::testing::Values(PercentCase{0, 255, 0}, PercentCase{1, 255, 0}, PercentCase{2, 255, 1},
                                           PercentCase{94, 255, 37}, PercentCase{121, 255, 47},
                                           PercentCase{127, 255, 50}, PercentCase{252, 255, 99},
                                           PercentCase{254, 255, 100}, PercentCase{255, 255, 100},
                                           PercentCase{10, 0, 0}, PercentCase{200, 100, 100},
                                           PercentCase{1, 2, 50}));

// Runs `body` on a started controller (ports, records and the display link set
// up as main does) and answers the display port's traffic.
template <typename Body>
std::vector<test::SentCommand> display_commands(simchip::Chip& chip, test::SerialCapture& capture, Body body) {
  // The clock comes first, as the baud rates derive from it, and the ports come before the display
  // link that uses their pins.
  chip.clock_setup();
  chip.run_code([] {
    PortConfig();
    configNexObjects();
    Nex_Init(0);
  });
  // Draining before clearing matters: a set-up command still on its way would otherwise be counted
  // as one sent by the body.
  test::drain(chip);
  capture.clear();
  chip.run_code(body);
  test::drain(chip);
  return capture.commands(3);
}

struct BarCase {
  std::int8_t value;
  const char* sent;
};

class Fuellstand : public ::testing::TestWithParam<BarCase> {};

TEST_P(Fuellstand, sends_values_from_0_to_100_and_0_for_anything_else) {
  const BarCase& c = GetParam();
  EXPECT_TRUE(test::in_fresh_process([&c] {
    simchip::Chip chip;
    test::SerialCapture capture(chip);
    const auto sent = display_commands(chip, capture, [&] { fuellstand(c.value); });
    // Exactly one command is allowed, and stopping here also guards the access to the first
    // element.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].text, c.sent);
  }));
}

// A value out of range is replaced by 0, not limited to the nearest end: 101 shows an empty bar,
// not a full one. The cases -128 and 127 are the ends of the 8-bit parameter.
INSTANTIATE_TEST_SUITE_P(Values, Fuellstand,
                         ::testing::Values(BarCase{0, "fuellstand.val=0"}, BarCase{100, "fuellstand.val=100"},
                                           BarCase{-1, "fuellstand.val=0"}, BarCase{101, "fuellstand.val=0"},
                                           BarCase{-128, "fuellstand.val=0"}, BarCase{127, "fuellstand.val=0"}));

// The text carries the litres as they are, while the bar gets a share of 255: 87 x 100 / 255 =
// 34.1, sent as 34.
TEST(SetFuellstand, sends_the_level_text_then_the_bar_scaled_to_255) {
  EXPECT_TRUE(test::in_fresh_process([] {
    simchip::Chip chip;
    test::SerialCapture capture(chip);
    const auto sent = display_commands(chip, capture, [] { setFuellstand(87); });
    std::vector<std::string> texts;
    for (const auto& c : sent) texts.push_back(c.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"fuellstandn.txt=\"87 l\"", "fuellstand.val=34"}));
  }));
}

struct ActuatorCase {
  const char* name;
  void (*function)(bool);
  const char* indicator;
  simchip::Pin line;
};

class Actuator : public ::testing::TestWithParam<ActuatorCase> {};

// Switching on and off again gives two commands and two line changes, which are then matched by
// time. Asking for exactly two changes also rules out that a function touches a second output
// line.
TEST_P(Actuator, sends_its_indicator_first_and_switches_its_line_once_the_command_is_handed_over) {
  const ActuatorCase& c = GetParam();
  EXPECT_TRUE(test::in_fresh_process([&c] {
    simchip::Chip chip;
    test::SerialCapture capture(chip);
    const auto sent = display_commands(chip, capture, [&] {
      c.function(true);
      c.function(false);
    });
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].text, std::string(c.indicator) + ".val=100");
    EXPECT_EQ(sent[1].text, std::string(c.indicator) + ".val=0");
    const auto& changes = capture.outputs();
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].pin, c.line);
    EXPECT_TRUE(changes[0].level);
    // The change has to fall between the end of its own command's hand-over and the start of the
    // next command. Switching the line before sending would break the first bound, and delaying it
    // into the next call the second.
    EXPECT_GE(changes[0].at, sent[0].handed_over);
    EXPECT_LT(changes[0].at, sent[1].first_start);
    EXPECT_EQ(changes[1].pin, c.line);
    EXPECT_FALSE(changes[1].level);
    EXPECT_GE(changes[1].at, sent[1].handed_over);
  }));
}

INSTANTIATE_TEST_SUITE_P(Family, Actuator,
                         ::testing::Values(ActuatorCase{"pumpe", pumpe, "pumpeInd", test::kPump},
                                           ActuatorCase{"grob", grob, "grobInd", test::kCoarseValve},
                                           ActuatorCase{"fein", fein, "feinInd", test::kFineValve},
                                           ActuatorCase{"leerBlasen", leerBlasen, "leerInd", test::kBlowOutValve},
                                           ActuatorCase{"fehler", fehler, "fehlerInd", test::kErrorLamp}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

/*
 * Checks the sending side of the display link: the opening commands with their waits, the
 * interrupt set-up for reception, and the length limit on commands, both sent directly and built
 * by the progress bar, text and button calls. A test starts the link on a simulated chip, runs a
 * call, lets the output drain and compares what each port carried. The echo setting matters
 * throughout, because an echoed command is sent with a prefix that lowers the longest command
 * accepted. Bodies run in fresh processes, so one link's state cannot reach the next.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "display/NexButton.h"
#include "display/NexProgressBar.h"
#include "display/NexText.h"
#include "platform/usart.h"
#include "tests/display/support/display_link.h"
#include "tests/display/support/serial_capture.h"
#include "tests/support/fresh_process.h"

namespace {

using test::command;
using test::kTickPeriod;
using test::kSlack;

// The time from a command's last byte being handed over to the next command's
// first byte: the wait between them.
simchip::Ticks gap(const test::SentCommand& before, simchip::Ticks next) { return next - before.handed_over; }

TEST(NexInit, with_the_echo_off_sends_the_three_opening_commands_with_their_waits_and_leaves_usart1_alone) {
  EXPECT_TRUE(test::in_fresh_process([] {
    simchip::Chip chip;
    test::SerialCapture capture(chip);
    test::start_link(chip, 0);
    // Read before the drain, which lets the clock run on, because the wait after the third command
    // is measured up to this moment.
    const simchip::Ticks returned = chip.now();
    test::drain(chip);
    EXPECT_EQ(capture.text(test::kDisplayPort), command("sendme") + command("bkcmd=2") + command("page 0"));
    const auto sent = capture.commands(test::kDisplayPort);
    ASSERT_EQ(sent.size(), 3u);
    // Each wait ends between n and n + 1 tick periods after the command was handed over, as it
    // starts somewhere inside a tick; kSlack allows for the code that runs around it. Here n is 8,
    // and 5 for the two waits that follow.
    EXPECT_GT(gap(sent[0], sent[1].first_start), 8 * kTickPeriod);
    EXPECT_LE(gap(sent[0], sent[1].first_start), 9 * kTickPeriod + kSlack);
    EXPECT_GT(gap(sent[1], sent[2].first_start), 5 * kTickPeriod);
    EXPECT_LE(gap(sent[1], sent[2].first_start), 6 * kTickPeriod + kSlack);
    EXPECT_GT(gap(sent[2], returned), 5 * kTickPeriod);
    EXPECT_LE(gap(sent[2], returned), 6 * kTickPeriod + kSlack);
    EXPECT_DOUBLE_EQ(chip.serial_baud(test::kDisplayPort), 9600.0);
    EXPECT_TRUE(capture.bytes(test::kEchoPort).empty());
    // With the echo off even the clock of USART1 must stay disabled, which shows more than the
    // absence of bytes: the port was never set up.
    EXPECT_EQ(chip.peek32(RCC_APB2ENR) & RCC_APB2ENR_USART1EN, 0u);
  }));
}

TEST(NexInit, with_the_echo_on_also_echoes_each_opening_command_back_to_back_at_115200) {
  EXPECT_TRUE(test::in_fresh_process([] {
    simchip::Chip chip;
    test::SerialCapture capture(chip);
    test::start_link(chip, 1);
    test::drain(chip);
    EXPECT_EQ(capture.text(test::kDisplayPort), command("sendme") + command("bkcmd=2") + command("page 0"));
    // The echo adds a prefix to each command but no terminator or line end, so the three run
    // together.
    EXPECT_EQ(capture.text(test::kEchoPort), ":CMD=sendme:CMD=bkcmd=2:CMD=page 0");
    EXPECT_DOUBLE_EQ(chip.serial_baud(test::kEchoPort), 115200.0);
  }));
}

TEST(NexInit, enables_the_display_port_receive_interrupt_at_priority_0_so_received_bytes_are_queued) {
  EXPECT_TRUE(test::in_fresh_process([] {
    simchip::Chip chip;
    test::start_link(chip, 0);
    // Priorities are one byte per interrupt, four to a word. The address is rounded down to its
    // word and the byte shifted into place: an interrupt number of 39 would give a shift of 24
    // here and bit 7 in the enable word below.
    EXPECT_EQ((chip.peek32(NVIC_IPR(USART3_IRQ) & ~3u) >> (8 * (USART3_IRQ % 4))) & 0xFFu, 0u);
    EXPECT_NE(chip.peek32(NVIC_ISER(USART3_IRQ)) & (1u << (USART3_IRQ % 32)), 0u);
    chip.send_serial(test::kDisplayPort, {0x66, 0x81, 0xFF}, test::kDisplayBaud);
    chip.advance_to(chip.now() + simchip::from_ms(5));
    // The interrupt queues bytes exactly as they come, 0xFF and 0x81 included; sorting them into
    // frames is left to the reader.
    EXPECT_EQ(test::queued(), (std::deque<std::uint8_t>{0x66, 0x81, 0xFF}));
  }));
}

struct LimitCase {
  const char* name;
  std::uint8_t echo;
  std::size_t length;
  bool sent;
};

class SendCommandLimit : public ::testing::TestWithParam<LimitCase> {};

// The limit is 99 characters without the terminator. With the echo on, ":CMD=" takes 5 of them and
// leaves 94 for the command. A command that is too long is not cut: neither port carries any part
// of it.
TEST_P(SendCommandLimit, sends_a_command_within_the_limit_and_refuses_a_longer_one_whole) {
  const LimitCase& c = GetParam();
  EXPECT_TRUE(test::in_fresh_process([&c] {
    simchip::Chip chip;
    test::SerialCapture capture(chip);
    test::start_link_quietly(chip, capture, c.echo);
    const std::string text(c.length, 'x');
    chip.run_code([&] { Nex_SendCommand(text.c_str()); });
    test::drain(chip);
    EXPECT_EQ(capture.text(test::kDisplayPort), c.sent ? command(text) : "");
    EXPECT_EQ(capture.text(test::kEchoPort), c.sent && c.echo ? ":CMD=" + text : "");
  }));
}

INSTANTIATE_TEST_SUITE_P(Lengths, SendCommandLimit,
                         ::testing::Values(LimitCase{"99_with_echo_off", 0, 99, true},
                                           LimitCase{"100_with_echo_off", 0, 100, false},
                                           LimitCase{"94_with_echo_on", 1, 94, true},
                                           LimitCase{"95_with_echo_on", 1, 95, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SendCommand, refuses_a_null_command) {
  EXPECT_TRUE(test::in_fresh_process([] {
    simchip::Chip chip;
    test::SerialCapture capture(chip);
    test::start_link_quietly(chip, capture, 1);
    // Run with the echo on, so that a prefix sent before the check for null would show up on the
    // echo port.
    chip.run_code([] { Nex_SendCommand(nullptr); });
    test::drain(chip);
    EXPECT_TRUE(capture.bytes(test::kDisplayPort).empty());
    EXPECT_TRUE(capture.bytes(test::kEchoPort).empty());
  }));
}

// Runs `body` on a started link and answers what the display port carried.
template <typename Body>
std::string display_traffic(Body body) {
  // The echo is off, so commands passed through here may be up to 99 characters long.
  simchip::Chip chip;
  test::SerialCapture capture(chip);
  test::start_link_quietly(chip, capture, 0);
  chip.run_code(body);
  test::drain(chip);
  return capture.text(test::kDisplayPort);
}

struct ValueCase {
  std::uint32_t number;
  const char* expected;
};

class ProgressBarValue : public ::testing::TestWithParam<ValueCase> {};

// The number is passed unsigned but sent as signed, so 0xFFFFFFFF becomes -1. Nine characters are
// the most that are sent: 999999999 still goes out, while 1000000000 with ten and 0x80000000,
// which is -2147483648 with eleven, leave the value empty. The command itself is sent all the
// same, ending in ".val=".
TEST_P(ProgressBarValue, sends_the_value_as_signed_decimal_or_nothing_when_it_needs_ten_characters) {
  const ValueCase& c = GetParam();
  EXPECT_TRUE(test::in_fresh_process([&c] {
    NexEventObj bar{0, 1, "fuellstand", nullptr, nullptr};
    EXPECT_EQ(display_traffic([&] { NexProgressBar_setValue(&bar, c.number); }), command(c.expected));
  }));
}

INSTANTIATE_TEST_SUITE_P(Values, ProgressBarValue,
                         ::testing::Values(ValueCase{42, "fuellstand.val=42"}, ValueCase{100, "fuellstand.val=100"},
                                           ValueCase{0, "fuellstand.val=0"},
                                           ValueCase{999'999'999, "fuellstand.val=999999999"},
                                           ValueCase{1'000'000'000, "fuellstand.val="},
                                           ValueCase{0xFFFFFFFF, "fuellstand.val=-1"},
                                           ValueCase{0x80000000, "fuellstand.val="}));

struct TextCase {
  const char* text;
  const char* expected;
};

class TextSetText : public ::testing::TestWithParam<TextCase> {};

// Quotes inside the text are not escaped, so they reach the display as they are. An empty text
// still sends a command, with nothing between the two quotes.
TEST_P(TextSetText, sends_the_text_unchanged_between_double_quotes) {
  const TextCase& c = GetParam();
  EXPECT_TRUE(test::in_fresh_process([&c] {
    NexEventObj text{0, 1, "fuellstandn", nullptr, nullptr};
    EXPECT_EQ(display_traffic([&] { NexText_setText(&text, c.text); }), command(c.expected));
  }));
}

INSTANTIATE_TEST_SUITE_P(Texts, TextSetText,
                         ::testing::Values(TextCase{"87 l", "fuellstandn.txt=\"87 l\""},
                                           TextCase{"say \"hi\"", "fuellstandn.txt=\"say \"hi\"\""},
                                           TextCase{"", "fuellstandn.txt=\"\""}));

enum class Component { kProgressBar, kText, kButtonText, kButtonGet };

// `text_length` has no effect for kButtonGet, which sends no text, and must be at least 1 for
// kProgressBar, whose value is parsed from the digits.
struct ComponentLimitCase {
  const char* name;
  Component component;
  std::uint8_t echo;
  std::size_t name_length;
  std::size_t text_length;  // the text or the value's digits
  bool sent;
};

class ComponentLimit : public ::testing::TestWithParam<ComponentLimitCase> {};

TEST_P(ComponentLimit, sends_a_command_within_the_limit_and_refuses_a_longer_one_whole) {
  const ComponentLimitCase& c = GetParam();
  EXPECT_TRUE(test::in_fresh_process([&c] {
    simchip::Chip chip;
    test::SerialCapture capture(chip);
    test::start_link_quietly(chip, capture, c.echo);
    const std::string name(c.name_length, 'n');
    // Made of sevens so that the same string serves as a text and as a number, and so that the
    // number is printed back without losing a leading zero.
    const std::string text(c.text_length, '7');
    // The record is given a pointer to the characters of `name`, so the string has to outlive it
    // and stay unchanged.
    NexEventObj obj{0, 1, name.c_str(), nullptr, nullptr};
    std::string expected;
    simchip::Ticks started = 0;
    simchip::Ticks returned = 0;
    chip.run_code([&] {
      started = chip.now();
      switch (c.component) {
        case Component::kProgressBar:
          NexProgressBar_setValue(&obj, static_cast<std::uint32_t>(std::stoul(text)));
          expected = name + ".val=" + text;
          break;
        case Component::kText:
          NexText_setText(&obj, text.c_str());
          expected = name + ".txt=\"" + text + "\"";
          break;
        case Component::kButtonText:
          NexBut_setText(&obj, text.c_str());
          expected = name + ".txt=\"" + text + "\"";
          break;
        case Component::kButtonGet: {
          char answer[8];
          // Nobody answers here, so the result is 0 whether the request was sent or refused; the
          // captured traffic and the elapsed time tell the two apart.
          EXPECT_EQ(NexBut_getText(&obj, answer, sizeof answer), 0u);
          expected = "get " + name + ".txt";
          break;
        }
      }
      returned = chip.now();
    });
    test::drain(chip);
    EXPECT_EQ(capture.text(test::kDisplayPort), c.sent ? command(expected) : "");
    EXPECT_EQ(capture.text(test::kEchoPort), c.sent && c.echo ? ":CMD=" + expected : "");
    // A refused get-text request must return at once. Waiting for an answer to a command that was
    // never sent would hold up the caller for over 100 ticks.
    if (!c.sent) {
      EXPECT_LT(returned - started, kTickPeriod) << "a refused request waited";
    }
  }));
}

// Each pair lies on both sides of the limit, 99 or 94 with the echo on. A bar adds 5 characters
// for ".val=", so a name of 93 and one digit make 99. A text adds 7 for ".txt=" and two quotes: 1
// + 7 + 91 = 99, or 40 + 7 + 47 = 94 for a button with the echo on. A get request adds 8 for "get
// " and ".txt": 91 + 8 = 99 and 86 + 8 = 94.
INSTANTIATE_TEST_SUITE_P(
    Lengths, ComponentLimit,
    ::testing::Values(ComponentLimitCase{"bar_of_99", Component::kProgressBar, 0, 93, 1, true},
                      ComponentLimitCase{"bar_of_100", Component::kProgressBar, 0, 94, 1, false},
                      ComponentLimitCase{"bar_of_95_with_echo", Component::kProgressBar, 1, 89, 1, false},
                      ComponentLimitCase{"text_of_99", Component::kText, 0, 1, 91, true},
                      ComponentLimitCase{"text_of_100", Component::kText, 0, 1, 92, false},
                      ComponentLimitCase{"text_of_94_with_echo", Component::kText, 1, 1, 86, true},
                      ComponentLimitCase{"text_of_95_with_echo", Component::kText, 1, 1, 87, false},
                      ComponentLimitCase{"button_text_name_and_text_of_92", Component::kButtonText, 0, 40, 52, true},
                      ComponentLimitCase{"button_text_name_and_text_of_93", Component::kButtonText, 0, 40, 53, false},
                      ComponentLimitCase{"button_text_of_87_with_echo", Component::kButtonText, 1, 40, 47, true},
                      ComponentLimitCase{"button_text_of_88_with_echo", Component::kButtonText, 1, 40, 48, false},
                      ComponentLimitCase{"button_get_name_of_91", Component::kButtonGet, 0, 91, 0, true},
                      ComponentLimitCase{"button_get_name_of_92", Component::kButtonGet, 0, 92, 0, false},
                      ComponentLimitCase{"button_get_name_of_86_with_echo", Component::kButtonGet, 1, 86, 0, true},
                      ComponentLimitCase{"button_get_name_of_87_with_echo", Component::kButtonGet, 1, 87, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

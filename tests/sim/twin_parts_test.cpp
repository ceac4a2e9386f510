// The parts of the twin on their own, on a bare simulated chip (no firmware):
// console text cutting, input lines and their overrides, the operator at the
// key, and the display's side of its line.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/host/chip.h"
#include "sim/display/protocol.h"
#include "sim/display_link.h"
#include "sim/input_lines.h"
#include "sim/operator_model.h"
#include "sim/serial_text.h"
#include "sim/text_util.h"
#include "sim/wiring.h"
#include "tests/sim/display_bytes.h"

namespace {

using simchip::Ticks;

// ---- console text ----------------------------------------------------------------
struct TextCase {
  const char* name;
  // The bytes as they come over the line; joined together again they must also be what all()
  // returns.
  std::string bytes;
  std::vector<Ticks> gaps;  // pause before each byte, in bit times beyond the byte before
  std::vector<std::string> pieces;  // closed by take(), then by close()
};

// Runs one row of the table below as a stream of bytes, gathering pieces in the order in which
// they are closed.
class SerialTextCut : public ::testing::TestWithParam<TextCase> {};

TEST_P(SerialTextCut, closes_pieces_at_line_ends_and_pauses) {
  // A bit lasts 100 ticks and a byte ten bits, so a byte that starts at 0 ends at 1000. With a gap
  // of 3 the next one starts at 1300 and the text is cut between them; with a gap of 2 it starts
  // at 1200 and stays in the same piece.
  constexpr Ticks kBit = 100;
  sim::SerialText text(sim::Usart::console);
  std::vector<std::string> pieces;
  Ticks t = 0;
  for (std::size_t i = 0; i < GetParam().bytes.size(); ++i) {
    // An empty list of gaps means bytes back to back. Otherwise it needs an entry for each byte,
    // the first included, because it is indexed by the byte's position.
    t += GetParam().gaps.empty() ? 0 : GetParam().gaps[i] * kBit;
    const simchip::SerialByte byte{static_cast<std::uint8_t>(GetParam().bytes[i]), t, t + 10 * kBit, kBit};
    // One byte can close more than the piece it belongs to: a line end after a long pause leaves
    // the text before the pause as a piece of its own. Hence a loop over what take() returns.
    for (const auto& piece : text.take(byte)) pieces.push_back(piece.text);
    t += 10 * kBit;
  }
  // Text with neither a line end nor a long pause after it is still open here, such as "abc".
  // After a finished line there must be nothing left, since an extra empty piece would break the
  // comparison.
  if (auto last = text.close()) pieces.push_back(last->text);
  EXPECT_EQ(pieces, GetParam().pieces);
  // Cutting must not lose or change a byte: all() keeps the stream whole, and closing leaves no
  // piece open.
  EXPECT_EQ(text.all(), GetParam().bytes);
  EXPECT_FALSE(text.open_since());
}

INSTANTIATE_TEST_SUITE_P(
    Table, SerialTextCut,
    ::testing::Values(TextCase{"one_line", "ok\r\n", {}, {"ok\r\n"}},
                      TextCase{"two_lines", "a\nb\n", {}, {"a\n", "b\n"}},
                      TextCase{"unfinished", "abc", {}, {"abc"}},
                      TextCase{"short_pause_keeps", "ab", {0, 2}, {"ab"}},
                      TextCase{"long_pause_cuts", "ab", {0, 3}, {"a", "b"}},
                      TextCase{"pause_then_line_end", "a\n", {0, 5}, {"a", "\n"}}),
    [](const ::testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

// ---- input lines ---------------------------------------------------------------
struct LineCase {
  const char* name;
  simchip::Pin pin;
  // Without a value set_mode() is not called, so the row shows how a line behaves before it has
  // any override.
  std::optional<sim::action::LineMode> mode;
  // The plant's reading, taken bit by bit: each level pin looks at its own bit. The key pin
  // follows the key flag instead.
  int reading;
  bool key;
  bool shows;  // 1 high or open
};

class InputLineLevel : public ::testing::TestWithParam<LineCase> {};

TEST_P(InputLineLevel, is_what_the_plant_or_the_override_makes_it) {
  simchip::Chip chip;
  sim::InputLines lines;
  const LineCase& c = GetParam();
  if (c.mode) lines.set_mode(c.pin, *c.mode);
  // The result is an optional, and an empty one differs from false. A line that starts low must
  // therefore be reported too, not passed over as if low were the state before the first refresh.
  EXPECT_EQ(lines.refresh(c.pin, c.reading, c.key, chip), c.shows) << "first refresh reports the level";
  EXPECT_EQ(lines.value(c.pin), c.shows);
  // The same inputs a second time give no report, which lets a caller refresh as often as it likes
  // and still see changes alone.
  EXPECT_EQ(lines.refresh(c.pin, c.reading, c.key, chip), std::nullopt) << "no change, no report";
}

constexpr simchip::Pin kLevel0 = sim::kLevelPins[0];
constexpr simchip::Pin kLevel6 = sim::kLevelPins[6];
using sim::action::LineMode;

// A set bit pulls its line low: reading 1 has bit 0 set, so level pin 0 is low; reading 2 has it
// clear, so the pin is open; 64 is bit 6. In the rows for high, low and open, the plant or key
// alone would give the opposite level, so they fail if the override is ignored.
INSTANTIATE_TEST_SUITE_P(
    Table, InputLineLevel,
    ::testing::Values(LineCase{"level_bit_set_pulls_low", kLevel0, {}, 1, false, false},
                      LineCase{"level_bit_clear_is_open", kLevel0, {}, 2, false, true},
                      LineCase{"top_bit", kLevel6, {}, 64, false, false},
                      LineCase{"key_pressed_pulls_low", sim::kKeyPin, {}, 0, true, false},
                      LineCase{"key_released_is_open", sim::kKeyPin, {}, 0, false, true},
                      LineCase{"override_high_beats_the_plant", kLevel0, LineMode::high, 1, false, true},
                      LineCase{"override_low_beats_the_plant", kLevel0, LineMode::low, 0, false, false},
                      LineCase{"override_open_beats_the_key", sim::kKeyPin, LineMode::open, 0, true, true},
                      LineCase{"back_to_the_plant", kLevel0, LineMode::plant, 1, false, false}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

// Covers all 48 pins of the three ports, so names and parser must agree on one-digit and two-digit
// pin numbers alike.
TEST(Wiring, a_pin_name_is_the_chips_and_reads_back_as_the_pin) {
  for (const simchip::Port port : {simchip::Port::A, simchip::Port::B, simchip::Port::C}) {
    for (std::uint8_t n = 0; n < 16; ++n) {
      const simchip::Pin pin{port, n};
      EXPECT_EQ(sim::pin_name(pin), pin.name());
      EXPECT_EQ(sim::parse_pin(sim::pin_name(pin)), pin) << pin.name();
    }
  }
}

TEST(InputLines, an_output_pin_is_no_input_line) {
  simchip::Chip chip;
  sim::InputLines lines;
  const simchip::Pin pump = sim::actuator_pin(sim::Actuator::pump);
  // Setting a mode on an output pin must not turn it into an input line: both the refresh and the
  // stored value stay empty, not low.
  lines.set_mode(pump, LineMode::low);
  EXPECT_EQ(lines.refresh(pump, 0, false, chip), std::nullopt);
  EXPECT_EQ(lines.value(pump), std::nullopt);
}

// ---- the operator ---------------------------------------------------------------
struct OperatorFixture : ::testing::Test {
  simchip::Chip chip;
  std::vector<std::pair<Ticks, bool>> changes;
  // The callback gets no arguments and asks the model for its state, so the model has to update
  // pressed() before it calls. Otherwise the recorded pair would hold the old state with the new
  // time.
  sim::OperatorModel person{[this] { changes.emplace_back(chip.now(), person.pressed()); }};
  OperatorFixture() { person.attach(chip); }
};

TEST_F(OperatorFixture, holds_until_the_level_then_lets_go_a_while_later) {
  // The three values are the level to wait for, the time to wait for, and how long the key stays
  // down after either is reached. Here the level is reached at 200 ms, so the release comes at 200
  // + 500 = 700 ms.
  person.hold({sim::litres(10'000'000), std::nullopt, simchip::from_ms(500)});
  EXPECT_EQ(person.target(), sim::litres(10'000'000));
  chip.advance_to(simchip::from_ms(100));
  person.level_is(sim::litres(9'000'000));
  chip.advance_to(simchip::from_ms(200));
  person.level_is(sim::litres(10'000'000));
  // The target is gone as soon as the level is reached, although the key is still down until the
  // delay has passed.
  EXPECT_EQ(person.target(), std::nullopt);
  chip.advance_to(simchip::from_ms(1000));
  EXPECT_EQ(changes, (std::vector<std::pair<Ticks, bool>>{{0, true}, {simchip::from_ms(700), false}}));
}

TEST_F(OperatorFixture, holds_until_a_time_when_the_level_never_comes) {
  // No level is ever reported here, so the time limit alone ends the hold, and with a delay of 0
  // the release falls on 300 ms exactly.
  person.hold({sim::litres(10'000'000), simchip::from_ms(300), 0});
  chip.advance_to(simchip::from_ms(1000));
  EXPECT_EQ(changes, (std::vector<std::pair<Ticks, bool>>{{0, true}, {simchip::from_ms(300), false}}));
}

TEST_F(OperatorFixture, a_key_action_cancels_the_release_of_a_hold) {
  person.hold({std::nullopt, simchip::from_ms(300), simchip::from_ms(100)});
  chip.advance_to(simchip::from_ms(350));  // the release is due at 400 ms
  // The key is already down, yet this press is reported as a change of its own at 350 ms. The
  // release that was pending for 400 ms must not fire afterwards, or the last change would be a
  // release.
  person.key(true);
  chip.advance_to(simchip::from_ms(1000));
  EXPECT_TRUE(person.pressed());
  EXPECT_EQ(changes.back(), (std::pair<Ticks, bool>{simchip::from_ms(350), true}));
}

// ---- the display's side of the line ------------------------------------------------
struct LinkFixture : ::testing::Test {
  simchip::Chip chip;
  std::vector<std::string> commands;
  std::vector<sim::FrameEvent> frames;
  std::vector<std::string> faults;
  // The callbacks record what the link reports: commands by their text, frames whole with their
  // times, and faults by name.
  sim::DisplayLink link{sim::display::Project::builtin(),
                        {[this](const sim::CommandEvent& e, const sim::display::Outcome&) { commands.push_back(e.text); },
                         [this](const sim::FrameEvent& e) { frames.push_back(e); },
                         [this](const sim::FaultEvent& e) { faults.push_back(std::string(e.fault)); }}};
  LinkFixture() { link.attach(chip); }

  // The controller sends `text` and its terminator, one byte a millisecond;
  // each reaches the display at the end of its stop bit.
  void send_command(const std::string& text) {
    for (const std::uint8_t b : simtest::command_bytes(text)) {
      const Ticks t = chip.now();
      // The clock moves to the end of the byte before the link receives it, so that the link sees
      // the byte at its stop bit and counts any delay from there. Ten bits of 100 us make up the 1
      // ms.
      chip.advance_to(t + simchip::from_ms(1));
      link.receive({b, t, t + simchip::from_ms(1), simchip::from_us(100)});
    }
  }
  // Joins the frames of one source in the order they arrived, so that a test can compare bytes
  // without depending on how the link splits them into pieces.
  std::vector<std::uint8_t> all_bytes(std::string_view source) const {
    std::vector<std::uint8_t> out;
    for (const auto& f : frames) {
      if (f.source == source) out.insert(out.end(), f.bytes.begin(), f.bytes.end());
    }
    return out;
  }
};

TEST_F(LinkFixture, answers_a_command_after_the_display_delay) {
  link.set({sim::action::DisplayField::delay, static_cast<std::int64_t>(simchip::from_ms(50))});
  send_command("sendme");
  const Ticks sent = chip.now();
  chip.advance_to(sent + simchip::from_ms(200));
  EXPECT_EQ(commands, std::vector<std::string>{"sendme"});
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(sim::to_hex(frames[0].bytes), "66 00 ff ff ff");
  EXPECT_EQ(frames[0].start, sent + simchip::from_ms(50));
  // Five bytes of ten bits at 9600 baud. Adding 4800, half the divisor, rounds the bit time to the
  // nearest tick instead of cutting it off.
  EXPECT_EQ(frames[0].end - frames[0].start, 5 * 10 * ((simchip::kTicksPerSecond + 4800) / 9600));
}

TEST_F(LinkFixture, bytes_go_out_one_after_the_other_in_the_order_they_were_asked_for) {
  link.inject({1, 2, 3});
  link.fault({sim::action::FaultKind::byte81, true, 200});
  link.inject({4});
  chip.advance_to(simchip::from_ms(1000));
  // Stops here if there are too few frames, since the loop below would otherwise compare little or
  // nothing. The 200 fault bytes may come in several frames, so the count is a lower bound.
  ASSERT_GE(frames.size(), 3u);
  for (std::size_t i = 1; i < frames.size(); ++i) EXPECT_EQ(frames[i].start, frames[i - 1].end);
  EXPECT_EQ(all_bytes("inject"), (std::vector<std::uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(all_bytes("byte81"), std::vector<std::uint8_t>(200, 0x81));
  // The fault is reported once however many frames it fills, and injected bytes are not reported
  // as faults.
  EXPECT_EQ(faults, std::vector<std::string>{"byte81"});
}

TEST_F(LinkFixture, overlong_frame_arrives_whole_in_pieces) {
  // The 150 counts the letters alone. With the leading code and the three closing 0xFF bytes, 154
  // bytes go over the line.
  link.fault({sim::action::FaultKind::overlong, true, 150});
  chip.advance_to(simchip::from_ms(1000));
  std::vector<std::uint8_t> expected(150, 'A');
  expected.insert(expected.begin(), sim::display::code::string_data);
  expected.insert(expected.end(), {0xFF, 0xFF, 0xFF});
  EXPECT_EQ(all_bytes("overlong"), expected);
  // A piece may exceed the chunk size by the three closing bytes, but by no more.
  for (const auto& f : frames) EXPECT_LE(f.bytes.size(), sim::DisplayLink::kChunkBytes + 3);
}

// Scheduled bytes cost memory for what is on the line, not for all that a
// scenario asks for: the largest garbage a scenario may name, many times.
TEST_F(LinkFixture, garbage_is_made_as_the_line_takes_it) {
  // Asks for 10 million bytes in all, while two seconds at 9600 baud carry about 1900.
  for (int i = 0; i < 100; ++i) link.fault({sim::action::FaultKind::garbage, true, 100'000});
  std::size_t most_on_line = 0;
  std::size_t most_held = 0;
  for (Ticks t = 0; t < simchip::from_ms(2000); t += simchip::from_ms(5)) {
    chip.advance_to(t);
    // Both peaks are sampled every 5 ms, about five byte times, and cover the two places where
    // bytes can wait: the chip's receive side and the link itself.
    most_on_line = std::max(most_on_line, chip.serial_rx_pending(3));
    most_held = std::max(most_held, link.bytes_held());
  }
  EXPECT_LE(most_on_line, sim::DisplayLink::kChunkBytes);
  EXPECT_LE(most_held, sim::DisplayLink::kChunkBytes);
  // Without this lower limit, a link that sent nothing would pass the two memory checks.
  EXPECT_GT(all_bytes("garbage").size(), 1000u) << "the line carries garbage all the while";
}

}  // namespace

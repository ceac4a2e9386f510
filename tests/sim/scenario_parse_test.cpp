// The scenario reader: what it takes, what it refuses (with file and line),
// and the program's exit status on bad input.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include <cstdio>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "sim/input_error.h"
#include "sim/scenario.h"
#include "sim/text_util.h"
#include "tests/sim/program_run.h"

namespace {

// One text and what `sim::parse_time` makes of it. A refusal is the value `std::nullopt`, not an
// exception, so one comparison in the test covers both outcomes.
struct TimeCase {
  const char* text;
  // Must stay an optional: the case "0" expects the value 0, while "" and "s" expect no value, and
  // a plain number could not tell the two apart.
  std::optional<simchip::Ticks> ticks;
};

class ScenarioTime : public ::testing::TestWithParam<TimeCase> {};

// The text is streamed as well because `TimeCase` has no `PrintTo`, so on its own gtest would show
// the parameter as raw bytes.
TEST_P(ScenarioTime, reads_virtual_time) { EXPECT_EQ(sim::parse_time(GetParam().text), GetParam().ticks) << GetParam().text; }

// Covers each unit, then the bound from both sides. The cap itself is still accepted: "1000000s"
// gives `sim::kMaxTicks` and one microsecond more is refused. In minutes the edge falls between
// whole numbers: 16666 min is 999,960 s and fits, 16667 min is 1,000,020 s and does not. The last
// case, times 60, is about 6e19 seconds, more than 64 bits hold, so the reader has to refuse it
// rather than wrap round. A number without a unit is refused ("5"), except for "0".
INSTANTIATE_TEST_SUITE_P(Table, ScenarioTime,
                         ::testing::Values(TimeCase{"0", 0}, TimeCase{"1s", simchip::kTicksPerSecond},
                                           TimeCase{"1.5s", simchip::kTicksPerSecond * 3 / 2},
                                           TimeCase{"200ms", simchip::from_ms(200)}, TimeCase{"30us", simchip::from_us(30)},
                                           TimeCase{"2min", simchip::from_ms(120'000)},
                                           TimeCase{"0.000001s", simchip::from_us(1)}, TimeCase{"5", std::nullopt},
                                           TimeCase{"s", std::nullopt}, TimeCase{"1.2.3s", std::nullopt},
                                           TimeCase{"-1s", std::nullopt}, TimeCase{"1h", std::nullopt},
                                           TimeCase{"99999999s", std::nullopt}, TimeCase{"", std::nullopt},
                                           // The cap, 1,000,000 s, holds for the time in any unit.
                                           TimeCase{"1500000us", simchip::from_ms(1500)},
                                           TimeCase{"1000001ms", simchip::from_ms(1'000'001)},
                                           TimeCase{"1000000000000us", sim::kMaxTicks},
                                           TimeCase{"1000000s", sim::kMaxTicks},
                                           TimeCase{"1000000.000001s", std::nullopt},
                                           TimeCase{"1000000000001us", std::nullopt},
                                           TimeCase{"16666min", 16'666 * 60 * simchip::kTicksPerSecond},
                                           TimeCase{"16667min", std::nullopt},
                                           TimeCase{"999999999999999999min", std::nullopt}));

// The thirteen lines give only eight actions. The two head comments become the description, the
// blank line gives nothing, and `crystal fail` and `end` set fields of the scenario itself. The
// indices below count what remains, so a line added to the text shifts them.
TEST(ScenarioParse, reads_actions_in_time_order_with_relative_times) {
  const auto s = sim::Scenario::parse(
      "# Two presses.\n"
      "# Second line.\n"
      "\n"
      "0     plant level 12.25\n"
      "0     crystal fail\n"
      "1s    plant coarse 2.5 l/s\n"
      "1s    operator hold until level 95 then 1s\n"
      "1s    touch startBtn press\n"
      "1s    display inject 65 00 08 01 ff ff ff\n"
      "1s    display error on 1a\n"
      "2s    key press\n"
      "+500ms key release   # comment\n"
      "10s   end\n",
      "x.scn");
  // The comment lines at the head are joined by a newline, without their `#` and the space after
  // it. The comment behind `key release` further down does not get in.
  EXPECT_EQ(s.description, "Two presses.\nSecond line.");
  EXPECT_EQ(s.end, 10 * simchip::kTicksPerSecond);
  EXPECT_FALSE(s.crystal_present);
  // An ASSERT, since the lines below index into the vector and would read past its end if it were
  // shorter.
  ASSERT_EQ(s.actions.size(), 8u);
  EXPECT_EQ(s.actions[0].at, 0u);
  // Amounts are held as whole millionths of the written unit: 12.25 litres is 12,250,000, and the
  // rate 2.5 l/s on the next line is 2,500,000.
  EXPECT_EQ(std::get<sim::action::SetPlant>(s.actions[0].what).micro, 12'250'000);
  EXPECT_EQ(std::get<sim::action::SetPlant>(s.actions[1].what).micro, 2'500'000);
  const auto& op = std::get<sim::action::Operator>(s.actions[2].what);
  // The operator's level is counted in quanta, not in the millionths used by `SetPlant`, so the
  // expected value is built from `sim::kQuantaPerLitre`.
  EXPECT_EQ(op.until_level, 95 * sim::kQuantaPerLitre);
  EXPECT_EQ(op.then, simchip::kTicksPerSecond);
  EXPECT_EQ(std::get<sim::action::Inject>(s.actions[4].what).bytes.size(), 7u);
  // The return code is read as hex without a prefix: "1a" is 0x1A, which is 26.
  EXPECT_EQ(std::get<sim::action::Fault>(s.actions[5].what).code, 0x1A);
  // A time with a plus counts from the line above: `+500ms` after `2s` is 2.5 s, written in whole
  // ticks as five halves of a second.
  EXPECT_EQ(s.actions[7].at, simchip::kTicksPerSecond * 5 / 2);
  EXPECT_FALSE(std::get<sim::action::Key>(s.actions[7].what).press);
  // Lines are numbered from 1 as in the file, with comments and blank lines counted, so that a
  // message points at the line an editor shows. This is the eighth action but the twelfth line.
  EXPECT_EQ(s.actions[7].line, 12);
  // The kept text is the action alone: the time in front, the trailing comment and the spaces
  // before that comment are gone.
  EXPECT_EQ(s.actions[7].text, "key release");
}

// Inside a block a plain time counts from the start of the current repetition, and the time of
// `done` gives the length of one repetition. The first outer repetition starts at 2 s, the inner
// block at 3 s, so `100ms key release` falls at 3.1 s and, one inner length of 500 ms later, at
// 3.6 s.
TEST(ScenarioParse, repeat_block_counts_its_times_from_each_repetition) {
  const auto s = sim::Scenario::parse(
      "1s    plant level 0\n"
      "2s    repeat 3\n"
      "0     key press\n"
      "+1s   repeat 2\n"
      "100ms key release\n"
      "500ms done\n"
      "+2s   done\n"
      "+1s   end\n",
      "r.scn");
  // Each outer repetition lasts 1 s + 2 x 500 ms + 2 s = 4 s; it starts at 2 s, 6 s, 10 s.
  std::vector<std::pair<simchip::Ticks, int>> got;
  for (const auto& a : s.actions) got.emplace_back(a.at, a.line);
  const simchip::Ticks ms = simchip::from_ms(1);
  std::vector<std::pair<simchip::Ticks, int>> want{{1000 * ms, 1}};
  // These starts are milliseconds despite their type; they turn into ticks only by the factor `ms`
  // below.
  for (simchip::Ticks start : {2000, 6000, 10000}) {
    want.push_back({start * ms, 3});
    // The inner block opens 1000 ms into the outer repetition, and its release comes 100 ms after
    // that; the second inner pass adds another 500 ms.
    want.push_back({(start + 1100) * ms, 5});
    want.push_back({(start + 1600) * ms, 5});
  }
  EXPECT_EQ(got, want);
  // A relative time after a block counts from the end of its last repetition: 2 s + 3 x 4 s = 14
  // s, and `+1s` makes it 15 s.
  EXPECT_EQ(s.end, 15000 * ms);
}

// Both verbs become the same action type, `Expect`, with the condition in a variant. A `wait`
// differs by the time it carries in `within`. `+0` puts a line at the same instant as the one
// above.
TEST(ScenarioParse, reads_expectations_and_waits) {
  const auto s = sim::Scenario::parse(
      "1s expect coarse high\n"
      "+0 expect PC13 low\n"
      "+0 expect display fuellstand.val = 42\n"
      "+0 expect display fuellstandn.txt=\"12 l\"\n"
      "+0 wait console \"V01\\r\\n\" within 2s\n"
      "+0 wait tank 94.5..96 l within 500ms\n",
      "e.scn");
  ASSERT_EQ(s.actions.size(), 6u);
  // The count takes in both kinds, the four `expect` lines and the two `wait` lines.
  EXPECT_EQ(s.expectations, 6u);
  const auto& line = std::get<sim::action::LineIs>(std::get<sim::action::Expect>(s.actions[0].what).condition);
  // The name `coarse` resolves to pin PB7, so a line can be named by its role or, as in the next
  // case, by its pin. The parentheses around `Pin{...}` are needed: the preprocessor would take
  // the comma between the braces for one between macro arguments.
  EXPECT_TRUE(line.pin == (simchip::Pin{simchip::Port::B, 7}) && line.high);
  EXPECT_FALSE(std::get<sim::action::LineIs>(std::get<sim::action::Expect>(s.actions[1].what).condition).high);
  const auto& val = std::get<sim::action::DisplayShows>(std::get<sim::action::Expect>(s.actions[2].what).condition);
  EXPECT_EQ(val.component, "fuellstand");
  // `is_text` tells which of `val` and `txt` is the one to compare; the attribute behind the dot
  // in the scenario sets it.
  EXPECT_FALSE(val.is_text);
  EXPECT_EQ(val.val, 42);
  const auto& txt = std::get<sim::action::DisplayShows>(std::get<sim::action::Expect>(s.actions[3].what).condition);
  EXPECT_TRUE(txt.is_text);
  // This line has no spaces around its equals sign, and the blank inside the quotes belongs to the
  // text, so the reader cannot simply split such a line at spaces.
  EXPECT_EQ(txt.txt, "12 l");
  const auto& console = std::get<sim::action::Expect>(s.actions[4].what);
  // Two layers of escapes: C++ turns `\\r\\n` into a backslash and a letter twice, and the
  // scenario reader turns those into the bytes CR and LF.
  EXPECT_EQ(std::get<sim::action::ConsoleHas>(console.condition).text, "V01\r\n");
  EXPECT_EQ(console.within, 2 * simchip::kTicksPerSecond);
  const auto& tank = std::get<sim::action::TankHolds>(std::get<sim::action::Expect>(s.actions[5].what).condition);
  // Both bounds of the range are in millionths of a litre, so 94.5 becomes 94,500,000 and the bare
  // 96 becomes 96,000,000.
  EXPECT_EQ(tank.low_micro, 94'500'000);
  EXPECT_EQ(tank.high_micro, 96'000'000);
}

// The cap counts waits undecided at one instant, not waits in the file.
TEST(ScenarioParse, waits_one_after_another_are_within_the_cap_however_many) {
  std::string text;
  // Wait number i begins at (i + 1) x 10 ms, just when the one before it runs out. So 5000 waits,
  // five times the cap of 1000, never pile up. The case `too_many_waits_at_once` in the error
  // table is the counterpart, with all its waits at one instant.
  for (int i = 0; i < 5000; ++i) text += "+10ms wait console \"x\" within 10ms\n";
  EXPECT_EQ(sim::Scenario::parse(text, "waits.scn").actions.size(), 5000u);
}

// Keeps the shipped scenarios readable: a change of the grammar that breaks one of them fails here
// and names the file.
TEST(ScenarioParse, builtin_default_and_example_files_parse) {
  EXPECT_NO_THROW(sim::Scenario::builtin_default());
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(SIM_SCENARIO_DIR)) {
    // Other files may lie in the directory; they are neither read nor counted.
    if (entry.path().extension() != ".scn") continue;
    ++files;
    EXPECT_NO_THROW(sim::Scenario::load(entry.path().string())) << entry.path();
  }
  // Without this bound the test would pass on a directory with no scenarios in it. It is a lower
  // bound, so new examples need no change here, while removing some may.
  EXPECT_GE(files, 7u);
}

// Text typed into the console's receive line, as a live view records it: the
// escapes of a quoted text read into the bytes sent.
TEST(ScenarioConsole, receive_reads_the_bytes_of_its_text) {
  const auto s = sim::Scenario::parse("2s console receive \"ab\\r\"\n", "c.scn");
  ASSERT_EQ(s.actions.size(), 1u);
  // `get_if` gives null when the variant holds another action, so a wrong kind fails at the
  // assertion below instead of throwing out of the test.
  const auto* input = std::get_if<sim::action::ConsoleInput>(&s.actions[0].what);
  ASSERT_NE(input, nullptr);
  // Three bytes, not four characters: the escape `\r` in the scenario text becomes the single byte
  // CR, and no line end is added behind it.
  EXPECT_EQ(input->bytes, (std::vector<std::uint8_t>{'a', 'b', '\r'}));
  // The three ways to get the line wrong: another verb than `receive`, a text without quotes, and
  // no text at all.
  for (const char* bad : {"2s console send \"x\"\n", "2s console receive x\n", "2s console receive\n"}) {
    EXPECT_THROW(sim::Scenario::parse(bad, "c.scn"), sim::InputError) << bad;
  }
}

// Faults put into the chip: each verb of `inject` read into its action.
struct InjectionCase {
  // Written without its time because it serves twice: the test puts `1.5s ` in front to build the
  // scenario, then expects the action's kept text to equal it unchanged.
  const char* line;  // after the time
  sim::action::Injection injection;
};

// gtest finds this by the namespace of its argument, so it has to stay in the same namespace as
// `InjectionCase`. It makes a failing case show its scenario line instead of raw bytes.
void PrintTo(const InjectionCase& c, std::ostream* os) { *os << c.line; }

class ScenarioInjection : public ::testing::TestWithParam<InjectionCase> {};

// A scenario that may inject faults into the chip.
constexpr const char* kNeedsImage = "# Faults.\n# needs: image\n\n";

// Parses one line under a header that allows faults in the chip, then checks time, kept text and
// the decoded fault, in that order.
TEST_P(ScenarioInjection, reads_the_fault_and_keeps_its_text) {
  const auto s = sim::Scenario::parse(std::string(kNeedsImage) + "1.5s " + GetParam().line + "\n", "i.scn");
  ASSERT_EQ(s.actions.size(), 1u);
  EXPECT_EQ(s.actions[0].at, simchip::from_ms(1500));
  EXPECT_EQ(s.actions[0].text, GetParam().line);
  // The fault is nested two deep: the action has to be a `ChipInject`, and the variant inside it
  // has to hold the expected kind with the expected fields.
  const auto* inject = std::get_if<sim::action::ChipInject>(&s.actions[0].what);
  ASSERT_NE(inject, nullptr);
  EXPECT_TRUE(inject->what == GetParam().injection);
}

namespace inject = sim::action::inject;
// A place is either a symbol or an address, with the other field left empty or 0: `at main` gives
// {"main", 0}, `at 0x0800012a` gives {"", 0x0800012A}. `skip at` without a number counts as 1. The
// RAM cases touch the first word and the last, 0x20004ffc; the error table refuses the next
// address, 0x20005000. Cases are named by index because gtest does not take the spaces of the
// lines in a test name.
INSTANTIATE_TEST_SUITE_P(
    Table, ScenarioInjection,
    ::testing::Values(InjectionCase{"inject hang", inject::Hang{}},
                      InjectionCase{"inject hang at USART3_IRQHandler", inject::HangAt{"USART3_IRQHandler", 0}},
                      InjectionCase{"inject hang at 0x0800012a", inject::HangAt{"", 0x0800012A}},
                      InjectionCase{"inject jump 0xfffffff0", inject::Jump{0xFFFFFFF0}},
                      InjectionCase{"inject jump 0x0", inject::Jump{0}},
                      InjectionCase{"inject flip ram 0x20000000 0", inject::FlipRam{0x20000000, 0}},
                      InjectionCase{"inject flip ram 0x20004ffc 31", inject::FlipRam{0x20004FFC, 31}},
                      InjectionCase{"inject flip reg r0 0", inject::FlipRegister{"r0", 0}},
                      InjectionCase{"inject flip reg r12 5", inject::FlipRegister{"r12", 5}},
                      InjectionCase{"inject flip reg sp 31", inject::FlipRegister{"sp", 31}},
                      InjectionCase{"inject flip reg xpsr 24", inject::FlipRegister{"xpsr", 24}},
                      InjectionCase{"inject skip", inject::Skip{}},
                      InjectionCase{"inject skip at main", inject::SkipAt{"main", 0, 1}},
                      InjectionCase{"inject skip at 0x0800012a 3", inject::SkipAt{"", 0x0800012A, 3}},
                      InjectionCase{"inject skip at Fill_Step 1000000", inject::SkipAt{"Fill_Step", 0, 1'000'000}},
                      InjectionCase{"inject stop-tick", inject::StopTick{}},
                      InjectionCase{"inject stop-uart 3", inject::StopUart{3}},
                      InjectionCase{"inject stop-uart 1", inject::StopUart{1}}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// The header line sets a flag and is dropped from the description, which therefore reads "Faults."
// alone. A scenario without the line leaves the flag false.
TEST(ScenarioParse, needs_image_is_a_header_line_not_part_of_the_description) {
  const auto s = sim::Scenario::parse(kNeedsImage, "i.scn");
  EXPECT_TRUE(s.needs_image);
  EXPECT_EQ(s.description, "Faults.");
  EXPECT_FALSE(sim::Scenario::parse("# Faults.\n\n1s key press\n", "n.scn").needs_image);
}

// A stopped tick or transmitter is the peripheral's: the host build's chip takes it too.
TEST(ScenarioParse, a_stopped_tick_or_transmitter_does_not_need_the_image) {
  // No `# needs: image` header here, and the parse still has to succeed, unlike for `inject hang`
  // or `inject skip at`, which the error table shows refused without it.
  const auto s = sim::Scenario::parse("1s inject stop-tick\n2s inject stop-uart 2\n", "p.scn");
  EXPECT_FALSE(s.needs_image);
  EXPECT_EQ(s.actions.size(), 2u);
}

// A frequency as written in the scenario, unit included, and the whole number of hertz it has to
// give.
struct LsiCase {
  const char* word;
  std::uint32_t hz;
};

class ScenarioLsi : public ::testing::TestWithParam<LsiCase> {};

TEST_P(ScenarioLsi, reads_the_frequency_in_hz_or_khz) {
  const auto s = sim::Scenario::parse(std::string("0 chip lsi ") + GetParam().word + "\n", "l.scn");
  ASSERT_EQ(s.actions.size(), 1u);
  // Fractions are fine as long as they come out in whole hertz: 32.768kHz is 32,768 Hz. The error
  // table refuses 40000.5Hz for that reason.
  EXPECT_EQ(std::get<sim::action::ChipLsi>(s.actions[0].what).hz, GetParam().hz);
  EXPECT_FALSE(s.needs_image) << "the watchdog counts on the host build's chip too";
}

// 30 kHz and 60 kHz are the ends of the accepted range and both belong to it; 29kHz and 60001Hz
// are refused in the error table.
INSTANTIATE_TEST_SUITE_P(Table, ScenarioLsi,
                         ::testing::Values(LsiCase{"30kHz", 30'000}, LsiCase{"40kHz", 40'000}, LsiCase{"60kHz", 60'000},
                                           LsiCase{"32.768kHz", 32'768}, LsiCase{"45000Hz", 45'000}),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

// Conditions that need no number or text to compare with, and the negated form of the console
// condition.
TEST(ScenarioParse, reads_the_safe_expectation_the_lamp_and_text_the_console_has_not_sent) {
  const auto s = sim::Scenario::parse(
      "1s expect safe\n+0 wait safe within 1ms\n+0 expect lamp high\n+0 expect console without \"reset:\"\n", "s.scn");
  ASSERT_EQ(s.actions.size(), 4u);
  const auto& console = std::get<sim::action::ConsoleHas>(std::get<sim::action::Expect>(s.actions[3].what).condition);
  EXPECT_EQ(console.text, "reset:");
  // The word `without` only sets this flag; the text is stored as for the positive form, so
  // whoever evaluates the condition has to look at both.
  EXPECT_TRUE(console.absent);
  EXPECT_TRUE(std::holds_alternative<sim::action::Safe>(std::get<sim::action::Expect>(s.actions[0].what).condition));
  const auto& wait = std::get<sim::action::Expect>(s.actions[1].what);
  EXPECT_TRUE(std::holds_alternative<sim::action::Safe>(wait.condition));
  EXPECT_EQ(wait.within, simchip::from_ms(1));
  // A wait keeps its condition alone as text, without the verb in front and without `within 1ms`
  // behind it.
  EXPECT_EQ(wait.text, "safe");
  const auto& lamp = std::get<sim::action::LineIs>(std::get<sim::action::Expect>(s.actions[2].what).condition);
  EXPECT_TRUE(lamp.pin == (simchip::Pin{simchip::Port::C, 1}) && lamp.high);
}

// A scenario that has to be refused, with the place and the cause its message must name.
struct ErrorCase {
  // Becomes the test's name through the lambda at the end of the table, so it has to be unique
  // there and made of letters, digits and underscores.
  const char* name;
  // A `std::string` rather than a literal, because some texts are built: one holds a word of five
  // million characters, another is put together by a loop.
  std::string text;
  // Where the reader reports the error, which need not be the last line it read: a `repeat` that
  // is never closed is reported on the line that opened it.
  int line;
  // Only a part of the message; `ScenarioMessage` is the test that compares messages as a whole.
  std::string message;
};

// The error the reader refuses `text` with, read as the file bad.scn.
sim::InputError refusal(const std::string& text) {
  // `parse` throws on refusal, and the exception is handed back by value so that a test can look
  // at its file, line and message outside the handler. Another type of exception is not caught
  // here and fails the test by itself.
  try {
    sim::Scenario::parse(text, "bad.scn");
  } catch (const sim::InputError& e) {
    return e;
  }
  // `ADD_FAILURE` records the failure and goes on, which this function needs since it has to
  // return a value; `FAIL()` would return without one.
  ADD_FAILURE() << "accepted: " << text;
  return sim::InputError("", 0, "accepted");
}

// Prints the name instead of the text, which in one case is millions of bytes long.
void PrintTo(const ErrorCase& c, std::ostream* out) { *out << c.name; }

class ScenarioError : public ::testing::TestWithParam<ErrorCase> {};

// Checks the parts of the error one by one, then the prefix `file:line: ` that editors and build
// tools recognise as a place to jump to.
TEST_P(ScenarioError, names_file_line_and_cause) {
  const sim::InputError e = refusal(GetParam().text);
  // Holds even for the case with a word of five million bytes, because the reader quotes a long
  // word only up to its first 40 characters and then gives its length.
  EXPECT_LT(std::string_view(e.what()).size(), 500u) << "a message a person can read";
  EXPECT_EQ(e.file(), "bad.scn");
  EXPECT_EQ(e.line(), GetParam().line) << e.what();
  EXPECT_NE(std::string(e.what()).find(GetParam().message), std::string::npos) << e.what();
  // `rfind` with position 0 can match only at the very beginning, so this says that the message
  // starts with the prefix, not merely that it contains it.
  EXPECT_EQ(std::string(e.what()).rfind("bad.scn:" + std::to_string(GetParam().line) + ": ", 0), 0u) << e.what();
}

// Some refusals rest on a sum. `repeat_beyond_the_longest_run` is 100,000 x 1000 s, far past the
// cap of 1,000,000 s. The nested blocks give 100,000 x 100,000 repetitions against a limit of
// 1,000,000, and have to be refused before anything of that size is built. A missing `done` is
// reported at its `repeat`, a zero length at its `done`. In `byte_order_mark_named` the literal is
// split in two since a hex escape would otherwise swallow the digit 0 behind it.
INSTANTIATE_TEST_SUITE_P(
    Table, ScenarioError,
    ::testing::Values(
        ErrorCase{"unknown_action", "1s key press\n2s jump\n", 2, "unknown action 'jump'"},
        ErrorCase{"unknown_action_near_one", "1s plnat level 0\n", 1, "unknown action 'plnat' (did you mean 'plant'?)"},
        ErrorCase{"unknown_display_action_near_one", "1s display nosie 5\n", 1, "(did you mean 'noise'?)"},
        ErrorCase{"time_before_the_line_above", "2s key press\n1s key release\n", 2, "lies before the line above"},
        ErrorCase{"repeat_without_done", "1s repeat 2\n0 key press\n", 1, "repeat without its done"},
        ErrorCase{"done_without_repeat", "1s key press\n2s done\n", 2, "done without a repeat"},
        ErrorCase{"repeat_without_length", "1s repeat 2\n0 key press\n0 done\n", 3, "needs a length"},
        ErrorCase{"repeat_zero", "1s repeat 0\n1s done\n", 1, "bad repeat count"},
        ErrorCase{"repeat_beyond_the_longest_run", "1s repeat 100000\n0 key press\n1000s done\n", 1, "beyond"},
        ErrorCase{"end_in_repeat", "1s repeat 2\n1s end\n2s done\n", 2, "end inside a repeat block"},
        ErrorCase{"expect_not_a_line", "1s expect valve high\n", 1, "'valve' is not a plant line"},
        ErrorCase{"expect_level", "1s expect pump on\n", 1, "expected high or low"},
        ErrorCase{"expect_display_form", "1s expect display fuellstand 3\n", 1, "expected: TIME expect"},
        ErrorCase{"expect_display_attribute", "1s expect display fuellstand.pco = 3\n", 1, "unknown attribute 'pco'"},
        ErrorCase{"expect_text_unquoted", "1s expect console hello\n", 1, "expected a text in double quotes"},
        ErrorCase{"expect_text_escape", "1s expect console \"a\\qb\"\n", 1, "unknown escape"},
        ErrorCase{"expect_tank_range", "1s expect tank 5..3 l\n", 1, "the first bound is the lower"},
        ErrorCase{"wait_without_within", "1s wait pump high\n", 1, "expected: TIME wait CONDITION within TIME"},
        ErrorCase{"bad_time", "\n5x key press\n", 2, "bad time '5x'"},
        ErrorCase{"time_without_unit", "5 key press\n", 1, "bad time '5'"},
        ErrorCase{"time_alone", "5s\n", 1, "time without an action"},
        ErrorCase{"key_word", "1s key push\n", 1, "expected press or release"},
        ErrorCase{"plant_field", "0 plant flow 3\n", 1, "unknown plant parameter 'flow'"},
        ErrorCase{"plant_rate", "0 plant coarse fast\n", 1, "bad rate 'fast'"},
        ErrorCase{"plant_unit", "0 plant coarse 3 l\n", 1, "expected the unit l/s"},
        ErrorCase{"line_not_input", "0 set PB6 low\n", 1, "not an input line"},
        ErrorCase{"line_mode", "0 set PB13 up\n", 1, "expected low, high, open or plant"},
        ErrorCase{"operator", "1s operator hold\n", 1, "expected: TIME operator hold"},
        ErrorCase{"operator_backwards", "5s operator hold until 2s\n", 1, "cannot let go before the press"},
        ErrorCase{"inject_hex", "1s display inject 6z\n", 1, "bad hex bytes"},
        ErrorCase{"display_what", "1s display explode\n", 1, "unknown display action 'explode'"},
        ErrorCase{"error_code", "1s display error on 1ff\n", 1, "bad return code"},
        ErrorCase{"crystal_late", "1s crystal fail\n", 1, "time 0"},
        ErrorCase{"boot_late", "1s display boot 5ms\n", 1, "time 0"},
        ErrorCase{"after_end", "5s end\n6s key press\n", 2, "after the end of the run"},
        ErrorCase{"two_ends", "5s end\n6s end\n", 2, "second end"},
        ErrorCase{"touch_without_component", "1s touch\n", 1, "expected: TIME touch COMPONENT"},
        ErrorCase{"relative_time_past_the_cap", "1000000s key press\n+1us key release\n", 2,
                  "time '+1us' lies past the longest run (1000000.000000s)"},
        // What is refused is quoted printable: it cannot clear or recolour the terminal.
        ErrorCase{"control_bytes_escaped", "1s \x1b[2J\x1b[31mjump\n", 1, "unknown action '\\x1b[2J\\x1b[31mjump'"},
        ErrorCase{"byte_order_mark_named", "\xEF\xBB\xBF" "0 end\n", 1, "bad time '\\ufeff0'"},
        ErrorCase{"utf8_kept_bad_bytes_escaped", "1s spr\xC3\xBCh\xFF\n", 1, "unknown action 'spr\xC3\xBCh\\xff'"},
        // A long word is quoted cut, with its length.
        ErrorCase{"long_word_cut", "1s " + std::string(5'000'000, 'x') + "\n", 1,
                  "unknown action '" + std::string(40, 'x') + "...' (5000000 bytes) ("},
        ErrorCase{"long_time_cut", std::string(100, '9') + "q key press\n", 1,
                  "bad time '" + std::string(40, '9') + "...' (101 bytes) (expected"},
        // Nested blocks multiply: empty ones count too.
        ErrorCase{"nested_repeats_unroll_too_far", "0 repeat 100000\n0 repeat 100000\n1us done\n1s done\n", 2,
                  "the repeat blocks unroll to more than 1000000 lines and repetitions"},
        ErrorCase{"nested_three_deep", "0 repeat 100000\n0 repeat 100000\n0 repeat 100000\n1us done\n1s done\n1000s done\n",
                  3, "unroll to more than"},
        ErrorCase{"too_many_waits_at_once", [] {
                    std::string text;
                    for (int i = 0; i < 1001; ++i) text += "0 wait console \"" + std::to_string(i) + "\" within 60s\n";
                    return text;
                  }(),
                  1001, "more than 1000 waits undecided at once (at 0.000000s)"},
        // Faults put into the chip, and the watchdog's oscillator.
        ErrorCase{"inject_without_the_image", "# A hang.\n\n1s inject hang\n", 3,
                  "'inject hang' needs the board image: add the line '# needs: image'"},
        ErrorCase{"unknown_need", "# needs: magic\n1s key press\n", 1, "unknown need 'magic' (# needs: image)"},
        ErrorCase{"inject_near_one", "# needs: image\n1s inject hagn\n", 2, "unknown inject action 'hagn' (did you mean 'hang'?)"},
        ErrorCase{"hang_at_nothing", "# needs: image\n1s inject hang at\n", 2, "expected: TIME inject hang [at SYMBOL|ADDRESS]"},
        ErrorCase{"hang_near", "# needs: image\n1s inject hang near main\n", 2, "expected: TIME inject hang [at"},
        ErrorCase{"hang_at_bad_address", "# needs: image\n1s inject hang at 0xzz\n", 2, "bad address '0xzz'"},
        ErrorCase{"hang_at_bad_symbol", "# needs: image\n1s inject hang at 9lives\n", 2, "bad place '9lives'"},
        ErrorCase{"jump_decimal", "# needs: image\n1s inject jump 1234\n", 2, "bad address '1234' (hex after 0x"},
        ErrorCase{"jump_nine_digits", "# needs: image\n1s inject jump 0x123456789\n", 2, "bad address '0x123456789'"},
        ErrorCase{"jump_without_address", "# needs: image\n1s inject jump\n", 2, "expected: TIME inject jump ADDRESS"},
        ErrorCase{"flip_flash", "# needs: image\n1s inject flip ram 0x08000000 1\n", 2, "is not in RAM"},
        ErrorCase{"flip_past_ram", "# needs: image\n1s inject flip ram 0x20005000 1\n", 2, "is not in RAM"},
        ErrorCase{"flip_ram_bit", "# needs: image\n1s inject flip ram 0x20000000 32\n", 2, "bad bit (0..31) '32'"},
        ErrorCase{"flip_register", "# needs: image\n1s inject flip reg r13 1\n", 2, "unknown register 'r13'"},
        ErrorCase{"flip_register_bit", "# needs: image\n1s inject flip reg pc 32\n", 2, "bad bit (0..31) '32'"},
        ErrorCase{"flip_what", "# needs: image\n1s inject flip rom 0x20000000 1\n", 2,
                  "expected: TIME inject flip ram ADDRESS BIT | reg NAME BIT"},
        ErrorCase{"stop_uart_number", "# needs: image\n1s inject stop-uart 4\n", 2,
                  "bad USART '4' (1 echo, 2 console, 3 display)"},
        ErrorCase{"stop_tick_word", "# needs: image\n1s inject stop-tick now\n", 2, "expected: TIME inject stop-tick"},
        ErrorCase{"skip_word", "# needs: image\n1s inject skip 2\n", 2, "expected: TIME inject skip [at SYMBOL|ADDRESS [N]]"},
        ErrorCase{"skip_at_nothing", "# needs: image\n1s inject skip at\n", 2, "expected: TIME inject skip [at"},
        ErrorCase{"skip_at_zero_times", "# needs: image\n1s inject skip at main 0\n", 2, "bad count (1 or more) '0'"},
        ErrorCase{"skip_at_count_word", "# needs: image\n1s inject skip at main twice\n", 2, "bad count (1 or more) 'twice'"},
        ErrorCase{"skip_at_bad_symbol", "# needs: image\n1s inject skip at 9lives\n", 2, "bad place '9lives'"},
        ErrorCase{"skip_at_more_words", "# needs: image\n1s inject skip at main 2 3\n", 2, "expected: TIME inject skip [at"},
        ErrorCase{"skip_at_without_the_image", "# Skips.\n\n1s inject skip at main\n", 3,
                  "'inject skip' needs the board image: add the line '# needs: image'"},
        ErrorCase{"lsi_too_slow", "0 chip lsi 29kHz\n", 1, "bad frequency '29kHz' (30kHz to 60kHz"},
        ErrorCase{"lsi_too_fast", "0 chip lsi 60001Hz\n", 1, "bad frequency '60001Hz'"},
        ErrorCase{"lsi_without_unit", "0 chip lsi 40000\n", 1, "bad frequency '40000'"},
        ErrorCase{"lsi_part_of_a_hz", "0 chip lsi 40000.5Hz\n", 1, "bad frequency '40000.5Hz'"},
        ErrorCase{"chip_what", "0 chip hse 8MHz\n", 1, "expected: TIME chip lsi FREQUENCY"},
        ErrorCase{"expect_safe_word", "1s expect safe now\n", 1, "expected: TIME expect"},
        ErrorCase{"expect_console_with", "1s expect console with \"x\"\n", 1, "expected: TIME expect"}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

// Messages whose lists (of actions, display actions, lines) and usage texts
// are built from the reader's tables and the board's wiring, read in full.
struct MessageCase {
  // Used as the test's name, with the same demands as in `ErrorCase`.
  const char* name;
  const char* text;
  // The whole message, file and line included, compared for equality.
  const char* message;
};

class ScenarioMessage : public ::testing::TestWithParam<MessageCase> {};

// An exact comparison, where `ScenarioError` looks for a part: a word added to or dropped from a
// list, or a change in its order, shows up here.
TEST_P(ScenarioMessage, reads_in_full) { EXPECT_EQ(std::string(refusal(GetParam().text).what()), GetParam().message); }

// Adding an action means changing the expected texts here. The same names appear in two forms,
// joined by commas in the message for an unknown word and by bars in the usage text, so one new
// display action touches two cases. A near miss such as `repaet` gets a suggestion in place of the
// list. The usage texts keep their words in capitals, such as TIME and COUNT, for what the writer
// has to fill in.
INSTANTIATE_TEST_SUITE_P(
    Table, ScenarioMessage,
    ::testing::Values(
        MessageCase{"unknown_action_lists_every_action", "1s jump\n",
                    "bad.scn:1: unknown action 'jump' (plant, set, key, operator, touch, display, inject, seed, crystal, "
                    "chip, console, end, expect, wait, repeat, done)"},
        MessageCase{"unknown_inject_action_lists_every_one", "# needs: image\n1s inject explode\n",
                    "bad.scn:2: unknown inject action 'explode' (hang, jump, flip, skip, stop-tick, stop-uart)"},
        MessageCase{"inject_alone", "# needs: image\n1s inject\n",
                    "bad.scn:2: expected: TIME inject hang|jump|flip|skip|stop-tick|stop-uart ..."},
        MessageCase{"stop_uart_usage", "# needs: image\n1s inject stop-uart\n", "bad.scn:2: expected: TIME inject stop-uart N"},
        MessageCase{"unknown_display_action_lists_every_one", "1s display explode\n",
                    "bad.scn:1: unknown display action 'explode' (inject, silence, error, noise, garbage, overlong, "
                    "byte81, delay, baud, boot)"},
        MessageCase{"unknown_action_near_a_control_word", "1s repaet 2\n", "bad.scn:1: unknown action 'repaet' (did you mean 'repeat'?)"},
        MessageCase{"display_alone", "1s display\n",
                    "bad.scn:1: expected: TIME display inject|silence|error|noise|garbage|overlong|byte81|delay|baud|boot ..."},
        MessageCase{"set_an_output", "0 set PB6 low\n",
                    "bad.scn:1: 'PB6' is not an input line of the plant (PC6 PC10 PA11 PA12 PB15 PB12 PB14 PB13, or "
                    "level0..level6, key)"},
        MessageCase{"expect_no_line", "1s expect valve high\n",
                    "bad.scn:1: 'valve' is not a plant line (a pin such as PB7, or pump, coarse, fine, blowout, lamp, key, "
                    "level0..level6), nor safe, display, console or tank"},
        MessageCase{"key_usage", "1s key\n", "bad.scn:1: expected: TIME key press|release"},
        MessageCase{"set_usage", "1s set key\n", "bad.scn:1: expected: TIME set PIN low|high|open|plant"},
        MessageCase{"seed_usage", "1s seed\n", "bad.scn:1: expected: TIME seed NUMBER"},
        MessageCase{"end_usage", "1s end now\n", "bad.scn:1: expected: TIME end"},
        MessageCase{"repeat_usage", "1s repeat\n", "bad.scn:1: expected: TIME repeat COUNT"},
        MessageCase{"done_usage", "1s repeat 2\n0 key press\n1s done now\n", "bad.scn:3: expected: TIME done"},
        MessageCase{"crystal_usage", "0 crystal\n", "bad.scn:1: expected: TIME crystal fail"},
        MessageCase{"crystal_word", "0 crystal ok\n", "bad.scn:1: expected: crystal fail"},
        MessageCase{"touch_usage", "1s touch a b c\n", "bad.scn:1: expected: TIME touch COMPONENT [press|release]"},
        MessageCase{"plant_usage", "0 plant coarse\n",
                    "bad.scn:1: expected: TIME plant coarse|fine|blowout RATE [l/s], or TIME plant line|level LITRES [l]"},
        MessageCase{"plant_per_pass_usage", "0 plant per-pass\n", "bad.scn:1: expected: TIME plant per-pass on|off"},
        MessageCase{"operator_usage", "1s operator hold\n",
                    "bad.scn:1: expected: TIME operator hold until level LITRES [then TIME], TIME operator hold until "
                    "TIME [then TIME] or TIME operator hold for TIME"},
        MessageCase{"expect_usage", "1s expect\n",
                    "bad.scn:1: expected: TIME expect LINE high|low, TIME expect safe, TIME expect display NAME.val = N, "
                    "TIME expect display NAME.txt = \"TEXT\", TIME expect console [without] \"TEXT\" or TIME expect "
                    "tank A..B l"},
        MessageCase{"wait_usage", "1s wait pump high\n",
                    "bad.scn:1: expected: TIME wait CONDITION within TIME (CONDITION: LINE high|low, safe, display "
                    "NAME.val = N, display NAME.txt = \"TEXT\", console [without] \"TEXT\", tank A..B l)"},
        MessageCase{"display_inject_usage", "1s display inject\n", "bad.scn:1: expected: TIME display inject HEX..."},
        MessageCase{"display_silence_usage", "1s display silence\n", "bad.scn:1: expected: TIME display silence on|off"},
        MessageCase{"display_error_usage", "1s display error\n", "bad.scn:1: expected: TIME display error on [CODE] | off"},
        MessageCase{"display_error_off_usage", "1s display error off 1a\n", "bad.scn:1: expected: TIME display error off"},
        MessageCase{"display_noise_usage", "1s display noise\n", "bad.scn:1: expected: TIME display noise BYTES_PER_SECOND|off"},
        MessageCase{"display_garbage_usage", "1s display garbage 1 2\n", "bad.scn:1: expected: TIME display garbage [COUNT]"},
        MessageCase{"display_overlong_usage", "1s display overlong 1 2\n", "bad.scn:1: expected: TIME display overlong [COUNT]"},
        MessageCase{"display_byte81_usage", "1s display byte81 1 2\n", "bad.scn:1: expected: TIME display byte81 [COUNT]"},
        MessageCase{"display_delay_usage", "1s display delay\n", "bad.scn:1: expected: TIME display delay TIME"},
        MessageCase{"display_baud_usage", "1s display baud\n", "bad.scn:1: expected: TIME display baud RATE"},
        MessageCase{"display_boot_usage", "0 display boot\n", "bad.scn:1: expected: TIME display boot TIME"}),
    [](const ::testing::TestParamInfo<MessageCase>& info) { return std::string(info.param.name); });

// Stands apart from the table because its text has a NUL byte in the middle, which a `const char*`
// would end at.
TEST(ScenarioParse, nul_byte_in_a_refused_word_shows_as_backslash_0) {
  try {
    // The explicit length carries the string past the NUL; the constructor without it would stop
    // after `1s ju`, and the test would check another word.
    sim::Scenario::parse(std::string("1s ju\0mp\n", 10), "bad.scn");
    FAIL() << "accepted";
  } catch (const sim::InputError& e) {
    // The search text holds a backslash and the digit 0, two printable characters, in place of the
    // byte.
    EXPECT_NE(std::string(e.what()).find("unknown action 'ju\\0mp'"), std::string::npos) << e.what();
  }
}

// `load` passes over the mark at the head of a file, while `parse` refuses the same bytes in front
// of a time, as `byte_order_mark_named` shows. So dropping it belongs to reading the file, not to
// the grammar.
TEST(ScenarioParse, file_that_begins_with_a_utf8_byte_order_mark_is_read) {
  const std::string file = ::testing::TempDir() + "byte_order_mark.scn";
  // The stream is a temporary that closes at the semicolon, so the file is complete before `load`
  // opens it. The literal is split because `\xBF` followed directly by the digit 1 would be read
  // as one longer escape.
  std::ofstream(file) << "\xEF\xBB\xBF" "1s key press\n2s end\n";
  const sim::Scenario s = sim::Scenario::load(file);
  ASSERT_EQ(s.actions.size(), 1u);
  EXPECT_EQ(s.end, 2 * simchip::kTicksPerSecond);
}

// Both are `std::string` because one input contains a NUL byte.
struct PrintableCase {
  std::string text;
  std::string shown;
};

class Printable : public ::testing::TestWithParam<PrintableCase> {};

TEST_P(Printable, shows_text_without_anything_a_terminal_acts_on) {
  EXPECT_EQ(sim::printable(GetParam().text), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Printable,
    ::testing::Values(PrintableCase{"plain text", "plain text"}, PrintableCase{std::string("a\0b", 3), "a\\0b"},
                      PrintableCase{"\t\n\r", "\\t\\n\\r"}, PrintableCase{"\x1b[2J", "\\x1b[2J"},
                      PrintableCase{"\x7f", "\\x7f"}, PrintableCase{"back\\slash", "back\\\\slash"},
                      PrintableCase{"F\xC3\xBCllstand \xE2\x82\xAC", "F\xC3\xBCllstand \xE2\x82\xAC"},
                      PrintableCase{"\xC2\x9B" "2J", "\\u009b2J"},        // C1 control sequence introducer
                      PrintableCase{"\xEF\xBB\xBF", "\\ufeff"},            // byte-order mark
                      PrintableCase{"\xC3", "\\xc3"},                      // cut sequence
                      PrintableCase{"\xC0\xAF", "\\xc0\\xaf"},             // overlong encoding
                      PrintableCase{"\xED\xA0\x80", "\\xed\\xa0\\x80"}));  // surrogate

TEST(ScenarioParse, unreadable_file_names_the_file) {
  try {
    sim::Scenario::load("/nonexistent/dir/x.scn");
    FAIL() << "loaded";
  } catch (const sim::InputError& e) {
    EXPECT_EQ(e.line(), 0);
    EXPECT_NE(std::string(e.what()).find("/nonexistent/dir/x.scn: cannot read"), std::string::npos);
  }
}

// The program: bad input stops it before the run with status 2, a failed
// expectation ends it with 3, an output it cannot write with 4.
struct CliCase {
  // Serves as the test's name and as part of the scenario's file name, so cases do not overwrite
  // each other's files.
  const char* name;
  const char* scenario;  // written to a file, or null for none
  const char* arguments;
  int status;
  const char* message;  // on stderr or stdout; a leading ':' stands for the scenario file's name
  // By default stderr joins stdout, so the message is found on either. Only
  // `summary_on_a_full_disk` sets its own, `2>&1 >/dev/full`, where the order counts: stderr first
  // goes to the pipe the test reads, and only then is stdout turned to the full device. The other
  // way round, the message would be lost too.
  const char* redirect = "2>&1";
};

class DosingSimCli : public ::testing::TestWithParam<CliCase> {};

using simtest::run_program;

// Writes the scenario if there is one, runs the program through the shell and compares exit status
// and message. Each case runs with `--view none --fast`, so a case that tests a conflict with
// `--fast` gives only the other option.
TEST_P(DosingSimCli, exits_with_its_status_and_a_clear_message) {
  const CliCase& c = GetParam();
  const std::string file = ::testing::TempDir() + "cli_" + c.name + ".scn";
  // The temporary stream closes at the end of this statement, before the program reads the file.
  if (c.scenario != nullptr) std::ofstream(file) << c.scenario;
  // With a null scenario no `--scenario` is passed, and the program runs its built-in one, as the
  // case `default_scenario_named_as_in_the_trace` shows.
  const std::string command = std::string(DOSING_SIM_PROGRAM) + " --view none --fast " +
                              (c.scenario != nullptr ? "--scenario " + file + " " : "") + c.arguments + " " +
                              c.redirect;
  const auto [status, output] = run_program(command);
  // -1 stands for a pipe that could not be opened or closed; then there is no wait status to take
  // apart, and the output tells why.
  ASSERT_NE(status, -1) << output;
  // `WEXITSTATUS` means something only for a normal exit, so this has to come before the
  // comparison.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), c.status) << output;
  // The file lies in a temporary directory whose path the table cannot know. A message such as
  // `:2: unknown action 'fly'` therefore gets the path put in front here.
  const std::string expected = std::string(c.message).starts_with(":") ? file + c.message : c.message;
  EXPECT_NE(output.find(expected), std::string::npos) << output;
}

// Holds one expectation and fails the other: the pump is high at 1.1 s, and the coarse line is
// still high at 2 s where low is expected. Cut off at 1.5 s, the same text gives one held and one
// not reached.
constexpr const char* kFailingExpectation = "1s key press\n1.1s expect pump high\n2s expect coarse low\n3s end\n";

// The cases also fix which complaint wins. A bad `--speed` value is reported as such although
// `--fast` is given too, so values are checked before conflicts. An output that cannot be written
// gives 4 even when the run stops before an expectation is reached, which alone would give 3.
// `/dev/full` fails every write; it is tried with a short and a long run because a buffered stream
// may report a small loss only when it is flushed.
INSTANTIATE_TEST_SUITE_P(
    Table, DosingSimCli,
    ::testing::Values(
        CliCase{"unknown_action", "0 plant level 0\n1s fly away\n", "", 2, ":2: unknown action 'fly'"},
        CliCase{"bad_time", "1.5q key press\n", "", 2, ":1: bad time '1.5q'"},
        CliCase{"unknown_touch", "1s touch nothing\n", "", 2, ":1: the display project has no component"},
        CliCase{"expect_unknown_component", "1s expect display nothing.val = 1\n", "", 2,
                ":1: the display project has no component 'nothing'"},
        CliCase{"expect_text_of_a_bar", "1s expect display fuellstand.txt = \"1\"\n", "", 2,
                ":1: 'fuellstand' has no txt"},
        CliCase{"unreadable", nullptr, "--scenario /nonexistent/x.scn", 2, "/nonexistent/x.scn: cannot read"},
        CliCase{"needs_the_board_image", "# needs: image\n\n1s inject hang\n", "", 2,
                ": needs the board image (dosing-sim --image build/stm32f103rb/dosing.elf)"},
        CliCase{"bad_until", nullptr, "--until 3parsecs", 2, "--until: bad time '3parsecs'"},
        CliCase{"unknown_view", nullptr, "--view 3d", 2, "--view"},
        CliCase{"unknown_option_near_one", nullptr, "--trcae t.jsonl", 2,
                "dosing-sim: unknown option '--trcae' (did you mean '--trace'?)"},
        CliCase{"unknown_option_far_from_all", nullptr, "--colour=red", 2,
                "dosing-sim: unknown option '--colour' (--help lists them)"},
        CliCase{"a_word_without_its_option", nullptr, "oops", 2, "dosing-sim: unexpected word 'oops'"},
        CliCase{"help_states_each_views_speed", nullptr, "--help", 0,
                "(default: real time for tui and web and with a serial port, as fast as possible for log and none)"},
        CliCase{"fast_and_speed", nullptr, "--speed 4", 2, "--speed excludes --fast"},
        CliCase{"speed_not_a_number", nullptr, "--speed fast", 2, "must be a positive number: fast"},
        CliCase{"speed_with_trailing_text", nullptr, "--speed 2x", 2, "must be a positive number: 2x"},
        CliCase{"speed_not_finite", nullptr, "--speed nan", 2, "must be a positive number: nan"},
        CliCase{"speed_zero", nullptr, "--speed 0", 2, "must be a positive number: 0"},
        CliCase{"speed_too_small", nullptr, "--speed 1e-300", 2, "must be between 0.001 and 1000000: 1e-300"},
        CliCase{"speed_too_large", nullptr, "--speed 1e7", 2, "must be between 0.001 and 1000000: 1e7"},
        CliCase{"empty_trace_name", nullptr, "--trace ''", 2, "--trace: an empty file name"},
        CliCase{"empty_port_name", nullptr, "--console-port ''", 2, "--console-port: an empty file name"},
        CliCase{"fast_with_a_serial_port", nullptr, "--display-port pty", 2, "--fast excludes --display-port"},
        CliCase{"no_wait_without_a_pseudo_terminal", nullptr, "--no-wait", 2,
                "--no-wait is for a port on a pseudo-terminal (--display-port pty, --console-port pty)"},
        CliCase{"port_without_the_web_view", nullptr, "--port 0", 2, "--port is the web view's: it needs --view web"},
        CliCase{"only_without_the_log_view", nullptr, "--only cmd", 2,
                "--only chooses what the log view prints: it needs --view log"},
        CliCase{"expectation_failed", kFailingExpectation, "", 3, ":3: expected coarse low, was high at 2.000000s"},
        CliCase{"expectation_in_summary", kFailingExpectation, "", 3, "expectations: 1 held, 1 failed"},
        CliCase{"expectation_not_reached", kFailingExpectation, "--until 1500ms", 3,
                ":3: expected coarse low at 2.000000s, not reached: the run ended at 1.500000s"},
        CliCase{"default_scenario_named_as_in_the_trace", nullptr, "--until 1s", 3,
                "builtin:dosing_cycle.scn:16: expected pump high at 1.100000s, not reached"},
        CliCase{"expectation_not_reached_in_summary", kFailingExpectation, "--until 1500ms", 3,
                "expectations: 1 held, 0 failed, 1 not reached"},
        CliCase{"expectations_held", "1s key press\n1.1s expect pump high\n2s end\n", "", 0, "expectations: 1 held, 0 failed"},
        CliCase{"small_trace_on_a_full_disk", nullptr, "--until 1ms --trace /dev/full", 4, "cannot write /dev/full"},
        CliCase{"large_trace_on_a_full_disk", nullptr, "--until 20s --trace /dev/full", 4, "cannot write /dev/full"},
        CliCase{"vcd_on_a_full_disk", nullptr, "--until 1ms --vcd /dev/full", 4, "cannot write /dev/full"},
        CliCase{"large_vcd_on_a_full_disk", nullptr, "--until 20s --vcd /dev/full", 4, "cannot write /dev/full"},
        CliCase{"summary_on_a_full_disk", nullptr, "--until 1ms", 4, "cannot write standard output",
                "2>&1 >/dev/full"}),
    [](const ::testing::TestParamInfo<CliCase>& info) { return std::string(info.param.name); });

// An output named as an input or as another output is refused before
// anything is written: the file keeps its content.
struct ClashCase {
  // Names the test and its directory, so cases do not share files.
  const char* name;
  const char* arguments;  // run in a directory holding victim.scn, link.scn (to it), dosing.elf and sub/
  int status;
  const char* message;
};

class OutputClash : public ::testing::TestWithParam<ClashCase> {};

// Sets up a fresh directory, runs the program inside it and afterwards reads the scenario back.
// The content check matters as much as the status: a program that opened the output first and
// complained later would have emptied the file.
TEST_P(OutputClash, is_refused_and_leaves_the_file_as_it_was) {
  const ClashCase& c = GetParam();
  const std::filesystem::path dir = ::testing::TempDir() + std::string("clash_") + c.name;
  // Clears what an earlier run of the tests left; creating the symbolic link below would throw if
  // the name were already taken.
  std::filesystem::remove_all(dir);
  // Creates the directory and `sub` in one go. `sub` has to exist for the path `sub/../victim.scn`
  // to resolve.
  std::filesystem::create_directories(dir / "sub");
  const std::string victim = "0 key press\n1s end\n";
  std::ofstream(dir / "victim.scn") << victim;
  // Not a readable image on purpose: the clash of names has to be reported before the program
  // tries to load it.
  std::ofstream(dir / "dosing.elf") << "not an image";
  // The target is relative and resolves from the directory the link lies in, so it points at the
  // file written above.
  std::filesystem::create_symlink("victim.scn", dir / "link.scn");
  // The `cd` lets the table use plain relative names. Should it fail, `&&` keeps the program from
  // running at all.
  const auto [status, output] = run_program("cd " + dir.string() + " && " + DOSING_SIM_PROGRAM +
                                            " --view none --fast --until 1ms " + c.arguments + " 2>&1");
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_EQ(WEXITSTATUS(status), c.status) << output;
  EXPECT_NE(output.find(c.message), std::string::npos) << output;
  std::ifstream in(dir / "victim.scn");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), victim);
}

// One file can be named in several ways, and each has to be recognised: the same name, a detour
// through `sub/..`, a symbolic link and a leading `./`. `two_outputs_not_yet_there` has no file on
// disk to compare, so the paths themselves have to be matched. The null device is the exception:
// it may be named twice, since nothing in it can be overwritten.
INSTANTIATE_TEST_SUITE_P(
    Table, OutputClash,
    ::testing::Values(
        ClashCase{"trace_on_the_scenario", "--scenario victim.scn --trace victim.scn", 2,
                  "dosing-sim: --trace 'victim.scn' is the file of --scenario, an input: it would be overwritten"},
        ClashCase{"by_another_path", "--scenario victim.scn --report sub/../victim.scn", 2,
                  "--report 'sub/../victim.scn' is the file of --scenario, an input"},
        ClashCase{"through_a_link", "--scenario link.scn --summary-json victim.scn", 2,
                  "--summary-json 'victim.scn' is the file of --scenario, an input"},
        ClashCase{"recorded_scenario_on_the_scenario", "--scenario victim.scn --record-scenario ./victim.scn", 2,
                  "--record-scenario './victim.scn' is the file of --scenario, an input"},
        ClashCase{"vcd_on_the_image", "--image dosing.elf --vcd dosing.elf", 2,
                  "--vcd 'dosing.elf' is the file of --image, an input"},
        ClashCase{"two_outputs_not_yet_there", "--trace out.jsonl --vcd ./out.jsonl", 2,
                  "--vcd './out.jsonl' is the file of --trace: it would be overwritten"},
        ClashCase{"outputs_to_the_null_device", "--scenario victim.scn --trace /dev/null --vcd /dev/null", 0,
                  "Summary at"}),
    [](const ::testing::TestParamInfo<ClashCase>& info) { return std::string(info.param.name); });

// A port another program listens on: the web view says so before the run.
TEST(DosingSimCli, a_web_port_in_use_is_refused_with_the_reason) {
  // The test takes a port itself and keeps it while the program runs, so the clash does not depend
  // on what else uses the machine.
  const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(holder, 0);
  // Zeroed by the braces, so the port is 0 and the system picks a free one at `bind`.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  socklen_t length = sizeof address;
  // Reads back the port that was picked. `length` has to hold the size of the buffer on entry, as
  // the call both reads and writes it.
  ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length), 0);
  // The port is stored in network byte order and has to be turned round before it is printed into
  // the command line.
  const int port = ntohs(address.sin_port);
  const auto [status, output] = run_program(std::string(DOSING_SIM_PROGRAM) + " --view web --fast --until 1ms --port " +
                                            std::to_string(port) + " 2>&1");
  ::close(holder);
  ASSERT_TRUE(WIFEXITED(status)) << output;
  // Status 2, the one for bad input, because the port is found taken before the run begins.
  EXPECT_EQ(WEXITSTATUS(status), 2) << output;
  EXPECT_NE(output.find("--port " + std::to_string(port) + ": cannot listen on 127.0.0.1:" + std::to_string(port) +
                        ": Address already in use"),
            std::string::npos)
      << output;
}

TEST(DosingSimCli, default_scenario_runs_and_prints_its_summary) {
  // No `2>&1` here, unlike in the table of cases, so what is found below has to come on standard
  // output.
  const std::string command = std::string(DOSING_SIM_PROGRAM) + " --view none --fast --until 50s";
  const auto [status, output] = run_program(command);
  ASSERT_NE(status, -1) << output;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  // Parts of the summary rather than all of it: `blow-out 3.` leaves the decimals open, so a small
  // shift in timing does not fail the test.
  for (const char* part : {"Summary at 50.000000s", "litres dosed", "coarse valve closed at", "fine valve closed at",
                           "blow-out 3.", "no after-run", "after-run offset: 0"}) {
    EXPECT_NE(output.find(part), std::string::npos) << part << "\n" << output;
  }
}

// Unicorn 2, which only a run with --image needs, is loaded by such a run:
// the dynamic loader, which lists what the program itself brings in, does
// not name it.
TEST(DosingSimCli, the_program_brings_in_no_library_of_the_emulated_core) {
  // With this variable set, glibc's loader prints the libraries it would load and exits without
  // running the program.
  const auto [status, output] = run_program(std::string("LD_TRACE_LOADED_OBJECTS=1 ") + DOSING_SIM_PROGRAM);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  // Proves that there is a listing at all. On empty output the check for `libunicorn` below would
  // pass without having shown anything.
  ASSERT_NE(output.find("libc.so"), std::string::npos) << output;
  EXPECT_EQ(output.find("libunicorn"), std::string::npos) << output;
}

// The log view prints in order of virtual time (a command is stamped with its
// first byte but complete only at its last), only the kinds asked for.
TEST(DosingSimCli, log_view_prints_in_time_order_only_the_kinds_asked_for) {
  // Standard error is dropped so that only lines of the log itself are parsed. Without
  // `--scenario` and `--until` this is the built-in scenario at its full length.
  const auto [status, output] = run_program(std::string(DOSING_SIM_PROGRAM) +
                                            " --view log --fast --only cmd,pin,console 2>/dev/null");
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  std::istringstream lines(output);
  std::string line;
  double last = 0;
  std::map<std::string, int> kinds;
  // Log lines begin with their time in brackets. The first line that does not, such as the start
  // of the summary, ends the loop.
  while (std::getline(lines, line) && line.starts_with("[")) {
    // Cuts out what stands between the brackets: in `[2.5]` the closing one is at index 4, so
    // three characters are taken from index 1. `stod` ignores anything behind the number, such as
    // a unit.
    const double t = std::stod(line.substr(1, line.find(']') - 1));
    // Equal times are allowed, as several events can share one instant; only a step back is an
    // error.
    EXPECT_GE(t, last) << line;
    last = t;
    std::istringstream words(line.substr(line.find(']') + 1));
    std::string kind;
    words >> kind;
    ++kinds[kind];
  }
  EXPECT_GT(kinds["cmd"], 100);
  EXPECT_GT(kinds["pin"], 13);
  EXPECT_EQ(kinds["console"], 1);
  // Reading a missing kind with `operator[]` inserts it with a count of 0, so after the three
  // lines above the map holds at least these three. More than three entries means that a kind was
  // printed that nobody asked for.
  EXPECT_EQ(kinds.size(), 3u) << "only the kinds asked for";
}

// Runs the built-in scenario to its end and reads the file with a JSON parser, so a malformed file
// fails as well as a wrong value.
TEST(DosingSimCli, summary_json_holds_the_cycles_and_the_expectations) {
  const std::string path = ::testing::TempDir() + "summary.json";
  const auto [status, output] = run_program(std::string(DOSING_SIM_PROGRAM) + " --view none --fast --summary-json " +
                                            path + " 2>&1");
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  std::ifstream in(path);
  const auto summary = nlohmann::json::parse(in);
  // Times in the file are whole microseconds, so this is a run of 60 s.
  EXPECT_EQ(summary["end_us"], 60'000'000);
  // Has to stop the test on failure, because the next line takes the first element.
  ASSERT_EQ(summary["cycles"].size(), 1u);
  const auto& cycle = summary["cycles"][0];
  // The coarse valve has to close before the fine one, which finishes the dose.
  EXPECT_LT(cycle["coarse_closed"]["t_us"], cycle["fine_closed"]["t_us"]);
  EXPECT_EQ(cycle["afterrun_steps"], 0);
  EXPECT_EQ(summary["expectations"]["failed"], 0);
  // Each listed result is a held one. That says more than the zero failures above, since an
  // expectation that was not reached counts as neither.
  EXPECT_EQ(summary["expectations"]["held"], summary["expectations"]["results"].size());
  // Compared with a tolerance of a millionth of a litre because both are floating-point numbers
  // read back from text.
  EXPECT_NEAR(summary["litres_dosed"].get<double>(), summary["end_litres"].get<double>(), 1e-6);
}

// Two separate processes of the program (each its own address layout, unlike
// forked children) give the same trace, VCD and summary, byte for byte. Each
// runs in a directory of its own with the same relative file names, so that
// the options the trace names are the same too.
TEST(DosingSimCli, two_processes_give_the_same_outputs_byte_for_byte) {
  // Relative names, in the order in which `content` holds them for each run.
  const std::string outputs[] = {"trace.jsonl", "run.vcd", "summary.txt", "summary.json"};
  std::string content[2][4];
  for (int run = 0; run < 2; ++run) {
    const std::string dir = ::testing::TempDir() + "determinism_" + std::to_string(run);
    std::filesystem::create_directories(dir);
    // `SIM_SCENARIO_DIR` is used after the `cd`, so it has to be an absolute path. Standard error
    // goes into `summary.txt` too and is compared along with the summary.
    const std::string command = "cd " + dir + " && " + DOSING_SIM_PROGRAM + " --view none --fast --scenario " +
                                SIM_SCENARIO_DIR + "/hostile_display.scn --trace trace.jsonl --vcd run.vcd" +
                                " --summary-json summary.json > summary.txt 2>&1";
    const auto [status, output] = run_program(command);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    for (int i = 0; i < 4; ++i) {
      // Opened in binary so that the bytes are compared exactly as written.
      std::ifstream in(dir + "/" + outputs[i], std::ios::binary);
      content[run][i] = std::string(std::istreambuf_iterator<char>(in), {});
    }
  }
  // Two empty or missing files would be equal too; a trace of some size shows that there was
  // something to compare.
  EXPECT_GT(content[0][0].size(), 10'000u);
  // `EXPECT_TRUE` on the comparison keeps a failure short: `EXPECT_EQ` would print both files in
  // full.
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(content[0][i] == content[1][i]) << outputs[i] << " differs";
}

// SIGINT, SIGTERM (timeout, a CI cancel) and SIGHUP (a closed terminal) end a
// run the same way: trace, VCD and summary written, status 128 + signal. The
// signal is sent while blocked before the program starts, so it arrives the
// moment the program is ready for it, not after some wall-clock delay.
class DosingSimSignal : public ::testing::TestWithParam<int> {};

// Forks and executes the program directly instead of going through `run_program`, because it needs
// the process id to send the signal to, and a shell in between would have its own.
TEST_P(DosingSimSignal, ends_the_run_with_trace_vcd_and_summary) {
  const int signal = GetParam();
  const std::string base = ::testing::TempDir() + "signal_" + std::to_string(signal);
  const std::string trace = base + ".jsonl", vcd = base + ".vcd", out = base + ".out";
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, signal);
  // Has to happen before `fork`: the child inherits the mask and keeps it across `execl`. A signal
  // that comes early then stays pending until the program unblocks it, where it would otherwise
  // end the child by its default action.
  ASSERT_EQ(sigprocmask(SIG_BLOCK, &block, &old), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    // Sends the child's standard output to a file, which the program inherits, so that the parent
    // can read the summary after it has ended.
    std::FILE* f = std::freopen(out.c_str(), "w", stdout);
    // `_exit` leaves without running the parent's exit handlers or flushing its copied buffers a
    // second time. The codes 120 and 121 tell a failed redirection from a failed `execl`, and
    // neither can be taken for 128 + signal.
    if (f == nullptr) ::_exit(120);
    // Paced below real time: a program that missed the signal would end by
    // itself with status 0 (after ten seconds), not hang the test.
    ::execl(DOSING_SIM_PROGRAM, DOSING_SIM_PROGRAM, "--view", "none", "--speed", "0.1", "--until", "1s", "--trace", trace.c_str(),
            "--vcd", vcd.c_str(), static_cast<char*>(nullptr));
    ::_exit(121);
  }
  // The parent takes back its old mask, and does so before it checks `child`, so that a failed
  // `fork` does not leave the signal blocked for the tests that follow.
  ASSERT_EQ(sigprocmask(SIG_SETMASK, &old, nullptr), 0);
  ASSERT_GT(child, 0);
  ASSERT_EQ(::kill(child, signal), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The program has to catch the signal and exit by itself. If the default action ended it, the
  // status would say so and the message names the signal.
  ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
  // The shell's convention for a run ended by a signal: 130 for SIGINT (2), 143 for SIGTERM (15),
  // 129 for SIGHUP (1).
  EXPECT_EQ(WEXITSTATUS(status), 128 + signal);
  std::ifstream in(out);
  const std::string output((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(output.find("Summary at"), std::string::npos) << output;
  std::ifstream t(trace);
  std::string first;
  // The trace has to begin at virtual time 0, so its start was written out and not lost when the
  // run was cut short.
  EXPECT_TRUE(std::getline(t, first) && first.find("\"t_us\":0") != std::string::npos) << first;
  std::ifstream v(vcd);
  const std::string waves((std::istreambuf_iterator<char>(v)), std::istreambuf_iterator<char>());
  // This keyword closes the header of a VCD file, so finding it shows that the header is complete.
  EXPECT_NE(waves.find("$enddefinitions"), std::string::npos);
}

// `sigabbrev_np`, a glibc extension, gives the name without its prefix, so the cases are called
// INT, TERM and HUP.
INSTANTIATE_TEST_SUITE_P(Stops, DosingSimSignal, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) { return std::string(sigabbrev_np(info.param)); });

}  // namespace

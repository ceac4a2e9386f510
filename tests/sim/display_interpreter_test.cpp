// The virtual display's interpreter on its own: commands in, frames out.
#include <gtest/gtest.h>

#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/display/interpreter.h"
#include "sim/display/protocol.h"
#include "sim/input_error.h"
#include "sim/text_util.h"
#include "tests/sim/display_bytes.h"

namespace {

using sim::display::Bytes;
using sim::display::Change;
using sim::display::Interpreter;
using sim::display::Outcome;

// Writes frames as hex with " | " between them, so one string comparison checks the bytes, their
// order and where each frame ends. No frames give an empty string, which is how the tests below
// express that nothing was answered.
std::string hex_of(const std::vector<Bytes>& frames) {
  std::string out;
  for (const Bytes& f : frames) {
    if (!out.empty()) out += " | ";
    out += sim::to_hex(f);
  }
  return out;
}

using simtest::command_bytes;

TEST(DisplayInterpreter, power_on_sends_startup_then_ready) {
  Interpreter display;
  EXPECT_EQ(hex_of(display.power_on()), "00 00 00 ff ff ff | 88 ff ff ff");
}

// A fresh interpreter is at level 2 without any bkcmd command: the successful "page 0" stays
// unanswered, while the unknown "foo" gives code 00.
TEST(DisplayInterpreter, starts_on_page_0_with_failures_reported_only) {
  Interpreter display;
  EXPECT_EQ(display.page_id(), 0);
  EXPECT_EQ(display.bkcmd(), 2);
  EXPECT_EQ(hex_of(display.execute("page 0")), "");
  EXPECT_EQ(hex_of(display.execute("foo")), "00 ff ff ff");
}

// One command with every answer switched on (bkcmd=3), the frames it gives.
struct CommandCase {
  // The text goes in without a terminator, as execute() takes a whole command and skips the
  // framing. Matching is exact: "Sendme" and "sendme " are both unknown.
  const char* command;
  // Empty when no answer is due. "bkcmd=0" is such a case: the new level already applies to the
  // command that sets it.
  const char* frames;
};

class DisplayCommand : public ::testing::TestWithParam<CommandCase> {};

TEST_P(DisplayCommand, gives_its_answer) {
  Interpreter display;
  // At the starting level successes are not answered, and a row expecting 01 would fail. The
  // answer to this command itself is ignored.
  display.execute("bkcmd=3");
  EXPECT_EQ(hex_of(display.execute(GetParam().command)), GetParam().frames) << GetParam().command;
}

// Code 1a stands against an unknown component or attribute, 1c against a value that is malformed
// or out of range. Values are plain digits, leading zeros allowed: "0100" is 100 and passes,
// "1000" does not, and neither a sign nor a trailing blank is accepted. The long bkcmd value is
// 2^64 + 3, which would wrap to the valid level 3 in 64-bit arithmetic, so it checks that overflow
// is caught.
INSTANTIATE_TEST_SUITE_P(
    Table, DisplayCommand,
    ::testing::Values(
        CommandCase{"sendme", "66 00 ff ff ff"},
        CommandCase{"page 0", "01 ff ff ff"},
        CommandCase{"page main", "01 ff ff ff"},
        CommandCase{"page 1", "03 ff ff ff"},
        CommandCase{"page 300", "03 ff ff ff"},
        CommandCase{"page x", "03 ff ff ff"},
        CommandCase{"bkcmd=0", ""},
        CommandCase{"bkcmd=1", "01 ff ff ff"},
        CommandCase{"bkcmd=4", "1c ff ff ff"},
        CommandCase{"bkcmd=x", "1c ff ff ff"},
        CommandCase{"bkcmd=", "1c ff ff ff"},
        CommandCase{"bkcmd=3", "01 ff ff ff"},
        CommandCase{"bkcmd=03", "01 ff ff ff"},
        CommandCase{"bkcmd=-1", "1c ff ff ff"},
        CommandCase{"bkcmd=18446744073709551619", "1c ff ff ff"},
        CommandCase{"fuellstand.val=42", "01 ff ff ff"},
        CommandCase{"fuellstand.val=0", "01 ff ff ff"},
        CommandCase{"fuellstand.val=100", "01 ff ff ff"},
        CommandCase{"fuellstand.val=101", "1c ff ff ff"},
        CommandCase{"fuellstand.val=-1", "1c ff ff ff"},
        CommandCase{"fuellstand.val=", "1c ff ff ff"},
        CommandCase{"fuellstand.val=4x", "1c ff ff ff"},
        CommandCase{"fuellstand.val=+5", "1c ff ff ff"},
        CommandCase{"fuellstand.val=0100", "01 ff ff ff"},
        CommandCase{"fuellstand.val=1000", "1c ff ff ff"},
        CommandCase{"fuellstand.val=99999999999999999999999", "1c ff ff ff"},
        CommandCase{"fuellstand.val=5 ", "1c ff ff ff"},
        CommandCase{"pumpeInd.val=100", "01 ff ff ff"},
        CommandCase{"fehlerInd.val=0", "01 ff ff ff"},
        CommandCase{"fuellstand.txt=\"a\"", "1a ff ff ff"},
        CommandCase{"fuellstand.foo=1", "1a ff ff ff"},
        CommandCase{"fuellstandn.txt=\"87 l\"", "01 ff ff ff"},
        CommandCase{"fuellstandn.txt=\"\"", "01 ff ff ff"},
        CommandCase{"fuellstandn.txt=87 l", "1c ff ff ff"},
        CommandCase{"fuellstandn.txt=\"87 l", "1c ff ff ff"},
        CommandCase{"fuellstandn.val=3", "1a ff ff ff"},
        CommandCase{"startBtn.txt=\"Go\"", "01 ff ff ff"},
        CommandCase{"nix.val=1", "1a ff ff ff"},
        CommandCase{"nix.txt=\"a\"", "1a ff ff ff"},
        CommandCase{"get fuellstandn.txt", "70 2d 2d 2d 20 6c ff ff ff"},
        CommandCase{"get startBtn.txt", "70 53 74 61 72 74 ff ff ff"},
        CommandCase{"get fuellstand.val", "71 00 00 00 00 ff ff ff"},
        CommandCase{"get nix.txt", "1a ff ff ff"},
        CommandCase{"get fuellstand.txt", "1a ff ff ff"},
        CommandCase{"get fuellstand", "1a ff ff ff"},
        CommandCase{"foo", "00 ff ff ff"},
        CommandCase{"", "00 ff ff ff"},
        CommandCase{"Sendme", "00 ff ff ff"},
        CommandCase{"sendme ", "00 ff ff ff"}),
    [](const ::testing::TestParamInfo<CommandCase>& info) { return "case" + std::to_string(info.index); });

// Which answers each bkcmd level lets through.
struct LevelCase {
  int level;
  bool successes;
  bool failures;
};

class DisplayBkcmd : public ::testing::TestWithParam<LevelCase> {};

TEST_P(DisplayBkcmd, lets_through_the_answers_of_its_level) {
  Interpreter display;
  display.execute("bkcmd=" + std::to_string(GetParam().level));
  EXPECT_EQ(display.bkcmd(), GetParam().level);
  // The assignment is carried out at every level, even where its answer is held back; the read at
  // the end of this test depends on it.
  EXPECT_EQ(hex_of(display.execute("pumpeInd.val=100")), GetParam().successes ? "01 ff ff ff" : "");
  EXPECT_EQ(hex_of(display.execute("nix.val=1")), GetParam().failures ? "1a ff ff ff" : "");
  // Data answers do not depend on the level.
  EXPECT_EQ(hex_of(display.execute("sendme")), "66 00 ff ff ff");
  // The value follows the 71 as four bytes, lowest first: 100 is 0x64, hence 64 00 00 00.
  EXPECT_EQ(hex_of(display.execute("get pumpeInd.val")), "71 64 00 00 00 ff ff ff");
}

// The level works like two bits: bit 0 lets successes through and bit 1 failures, so 2 gives
// failures only and 3 gives both.
INSTANTIATE_TEST_SUITE_P(Levels, DisplayBkcmd,
                         ::testing::Values(LevelCase{0, false, false}, LevelCase{1, true, false},
                                           LevelCase{2, false, true}, LevelCase{3, true, true}),
                         [](const ::testing::TestParamInfo<LevelCase>& info) {
                           return "bkcmd" + std::to_string(info.param.level);
                         });

// The new values are checked in the component itself and, for the text, through the wire format as
// well: "87 l" is 38 37 20 6c between the leading 70 and the terminator.
TEST(DisplayInterpreter, assignments_change_what_get_reads_back) {
  Interpreter display;
  display.execute("fuellstandn.txt=\"87 l\"");
  display.execute("fuellstand.val=34");
  EXPECT_EQ(display.component("fuellstandn")->txt, "87 l");
  EXPECT_EQ(display.component("fuellstand")->val, 34);
  EXPECT_EQ(hex_of(display.execute("get fuellstandn.txt")), "70 38 37 20 6c ff ff ff");
}

// What a command changed comes back with its answer, so a view redraws only that.
struct ChangeCase {
  const char* command;
  // Empty when the command leaves the state as it was. A change of bkcmd belongs to no component,
  // so its name is empty.
  std::vector<Change> changes;
};

class DisplayChanges : public ::testing::TestWithParam<ChangeCase> {};

// The two assignments give the table known values to repeat: setting 5 or "5 l" again is no
// change, 6 or "6 l" is. The level is left at its starting value, which is why "bkcmd=2" reports
// nothing and "bkcmd=3" does.
TEST_P(DisplayChanges, are_reported_only_when_the_state_changes) {
  Interpreter display;
  display.execute("fuellstand.val=5");
  display.execute("fuellstandn.txt=\"5 l\"");
  // run() is used here because its outcome carries the changes, while execute() hands back the
  // frames alone.
  EXPECT_EQ(display.run(GetParam().command).changes, GetParam().changes) << GetParam().command;
}

INSTANTIATE_TEST_SUITE_P(
    Table, DisplayChanges,
    ::testing::Values(ChangeCase{"fuellstand.val=6", {{Change::What::val, "fuellstand"}}},
                      ChangeCase{"fuellstand.val=5", {}},
                      ChangeCase{"fuellstand.val=500", {}},
                      ChangeCase{"fuellstandn.txt=\"6 l\"", {{Change::What::txt, "fuellstandn"}}},
                      ChangeCase{"fuellstandn.txt=\"5 l\"", {}},
                      ChangeCase{"bkcmd=3", {{Change::What::bkcmd, ""}}},
                      ChangeCase{"bkcmd=2", {}},
                      ChangeCase{"page 0", {}},
                      ChangeCase{"get fuellstand.val", {}}));

TEST(DisplayInterpreter, a_completed_command_is_named_with_its_answer) {
  Interpreter display;
  const auto bytes = command_bytes("nix.val=1");
  // "nix.val=1" is 9 characters, 12 bytes with its terminator. The first 11 must complete nothing;
  // the twelfth, taken below, brings both the command's text and its answer.
  for (std::size_t i = 0; i + 1 < bytes.size(); ++i) EXPECT_FALSE(display.take(bytes[i]).command);
  const Outcome outcome = display.take(bytes.back());
  EXPECT_EQ(outcome.command, "nix.val=1");
  EXPECT_EQ(hex_of(outcome.frames), "1a ff ff ff");
}

// The text runs from the first quote to the last one in the command, so a quote in between is kept
// as an ordinary character.
TEST(DisplayInterpreter, text_keeps_inner_quotes_between_the_outer_ones) {
  Interpreter display;
  display.execute("fuellstandn.txt=\"a\"b\"");
  EXPECT_EQ(display.component("fuellstandn")->txt, "a\"b");
}

// Too long a text is not refused: of 30 characters the first 20 are stored.
TEST(DisplayInterpreter, text_longer_than_the_component_keeps_is_cut) {
  Interpreter display;
  display.execute("fuellstandn.txt=\"" + std::string(30, 'x') + "\"");
  EXPECT_EQ(display.component("fuellstandn")->txt, std::string(20, 'x'));
}

// 120 lies above the bar's limit of 100, so the earlier 12 must still be there, neither replaced
// nor clamped to 100.
TEST(DisplayInterpreter, a_failed_assignment_leaves_the_value) {
  Interpreter display;
  display.execute("fuellstand.val=12");
  display.execute("fuellstand.val=120");
  EXPECT_EQ(display.component("fuellstand")->val, 12);
}

// Framing of the received byte stream.
struct FramingCase {
  const char* name;
  std::vector<std::uint8_t> bytes;
  std::vector<std::string> commands;
  // Bytes held for a command not yet ended, terminator bytes included: 'a' and two 0xFF make 3.
  std::size_t pending;
};

class DisplayFraming : public ::testing::TestWithParam<FramingCase> {};

TEST_P(DisplayFraming, cuts_commands_at_three_ff) {
  Interpreter display;
  std::vector<std::string> seen;
  for (const std::uint8_t b : GetParam().bytes) {
    // The command is optional and set only by the byte that completes it, so an empty command can
    // be told from none at all.
    if (auto outcome = display.take(b); outcome.command) seen.push_back(*outcome.command);
  }
  EXPECT_EQ(seen, GetParam().commands);
  EXPECT_EQ(display.pending_bytes(), GetParam().pending);
  // The interpreter's own count has to agree too; a terminator alone counts as one command with
  // empty text.
  EXPECT_EQ(display.commands_received(), GetParam().commands.size());
}

// Only three 0xFF in a row end a command. One or two followed by another byte become part of the
// text, and a fourth in a row already belongs to the next command. The expected strings are split
// after \xff because a following "b" would be read as another hex digit of the escape.
INSTANTIATE_TEST_SUITE_P(
    Table, DisplayFraming,
    ::testing::Values(
        FramingCase{"one", {'a', 0xFF, 0xFF, 0xFF}, {"a"}, 0},
        FramingCase{"two", {'a', 0xFF, 0xFF, 0xFF, 'b', 'c', 0xFF, 0xFF, 0xFF}, {"a", "bc"}, 0},
        FramingCase{"unfinished", {'a', 0xFF, 0xFF}, {}, 3},
        FramingCase{"single_ff_inside", {'a', 0xFF, 'b', 0xFF, 0xFF, 0xFF}, {"a\xff" "b"}, 0},
        FramingCase{"two_ff_inside", {'a', 0xFF, 0xFF, 'b', 0xFF, 0xFF, 0xFF}, {"a\xff\xff" "b"}, 0},
        FramingCase{"terminator_alone", {0xFF, 0xFF, 0xFF}, {""}, 0},
        FramingCase{"fourth_ff_starts_next", {'a', 0xFF, 0xFF, 0xFF, 0xFF}, {"a"}, 1}),
    [](const ::testing::TestParamInfo<FramingCase>& info) { return std::string(info.param.name); });

TEST(DisplayInterpreter, answers_a_command_once_its_last_terminator_byte_arrives) {
  Interpreter display;
  const Bytes bytes = command_bytes("sendme");
  // The answer must not come early: of the 9 bytes for "sendme" the first 8 give no frame.
  for (std::size_t i = 0; i + 1 < bytes.size(); ++i) EXPECT_TRUE(display.receive(bytes[i]).empty());
  EXPECT_EQ(hex_of(display.receive(bytes.back())), "66 00 ff ff ff");
}

// The room can be filled without complaint; the next text byte gives the overflow frame at once
// and empties what was held. From then on bytes are discarded up to the next terminator, so the
// 500 that follow bring no second overflow frame, and the command after them is read normally.
TEST(DisplayInterpreter, overlong_command_is_dropped_whole_with_one_overflow_frame) {
  Interpreter display;
  const Bytes junk(Interpreter::kMaxCommand, 'x');
  EXPECT_TRUE(display.receive(junk).empty());
  EXPECT_EQ(hex_of(display.receive('x')), "24 ff ff ff");
  EXPECT_EQ(display.pending_bytes(), 0u);
  // The rest of that command, up to its terminator, is dropped too.
  EXPECT_TRUE(display.receive(command_bytes(std::string(500, 'y'))).empty());
  EXPECT_EQ(hex_of(display.receive(command_bytes("sendme"))), "66 00 ff ff ff");
}

// Bytes at the edge of the room for a command: the text of the longest
// command, then terminator bytes and what may follow them.
struct RoomEdgeCase {
  const char* name;
  std::size_t text;                   // 'x' bytes first
  std::vector<std::uint8_t> then;     // the bytes after them
  const char* frames;                 // every frame given, in order (bkcmd=3)
  // Can exceed the longest command by two, since terminator bytes are held on top of a full text.
  std::size_t pending;                // bytes held at the end
  // GoogleTest finds this by argument-dependent lookup and prints the case's name in place of its
  // contents, which include long byte lists.
  friend void PrintTo(const RoomEdgeCase& c, std::ostream* os) { *os << c.name; }
};

class DisplayRoomEdge : public ::testing::TestWithParam<RoomEdgeCase> {};

TEST_P(DisplayRoomEdge, keeps_a_command_that_fits_and_drops_one_that_does_not) {
  const RoomEdgeCase& c = GetParam();
  Interpreter display;
  display.execute("bkcmd=3");
  Bytes bytes(c.text, 'x');
  bytes.insert(bytes.end(), c.then.begin(), c.then.end());
  // All frames of the whole input are compared together, so a second overflow frame for the same
  // command would fail the case.
  EXPECT_EQ(hex_of(display.receive(bytes)), c.frames);
  EXPECT_EQ(display.pending_bytes(), c.pending);
  // Once nothing is held, the next whole command is carried out.
  if (c.pending == 0) {
    // Not tried while two 0xFF are held after a full text: the "s" of the next command would turn
    // them into text and overflow the room, as in longest_two_ff_then_text.
    EXPECT_EQ(hex_of(display.receive(command_bytes("sendme"))), "66 00 ff ff ff");
  }
}

constexpr std::size_t kMax = Interpreter::kMaxCommand;

// Terminator bytes take no room while they may still end the command, so a full text plus three
// 0xFF fits and is answered 00 as unknown. Once another byte follows one or two of them, they
// count as text: the full length + 2 + 1 is too long and gives 24.
INSTANTIATE_TEST_SUITE_P(
    Table, DisplayRoomEdge,
    ::testing::Values(
        RoomEdgeCase{"longest_with_terminator", kMax, {0xFF, 0xFF, 0xFF}, "00 ff ff ff", 0},
        RoomEdgeCase{"one_short_with_terminator", kMax - 1, {0xFF, 0xFF, 0xFF}, "00 ff ff ff", 0},
        RoomEdgeCase{"longest_with_two_ff_held", kMax, {0xFF, 0xFF}, "", kMax + 2},
        RoomEdgeCase{"longest_two_ff_then_text", kMax, {0xFF, 0xFF, 'y', 0xFF, 0xFF, 0xFF}, "24 ff ff ff", 0},
        RoomEdgeCase{"longest_one_ff_then_text", kMax, {0xFF, 'y', 0xFF, 0xFF, 0xFF}, "24 ff ff ff", 0},
        RoomEdgeCase{"one_too_long", kMax + 1, {0xFF, 0xFF, 0xFF}, "24 ff ff ff", 0},
        RoomEdgeCase{"far_too_long", 3 * kMax, {0xFF, 0xFF, 0xFF}, "24 ff ff ff", 0}),
    [](const ::testing::TestParamInfo<RoomEdgeCase>& info) { return std::string(info.param.name); });

TEST(DisplayInterpreter, command_of_the_longest_length_is_carried_out) {
  Interpreter display;
  // An unknown instruction of 1024 characters: answered as unknown, not as overflow.
  EXPECT_EQ(hex_of(display.receive(command_bytes(std::string(Interpreter::kMaxCommand, 'x')))), "00 ff ff ff");
  // Shows that nothing of the long command is left in front of the next one.
  EXPECT_EQ(hex_of(display.receive(command_bytes("sendme"))), "66 00 ff ff ff");
}

// The fault comes before any execution. "bkcmd=0" is not carried out either, so the level stays at
// 2, and even "sendme", which otherwise gives a data answer, gets the error code. The bar keeps
// its initial 0.
TEST(DisplayInterpreter, error_fault_answers_every_command_and_carries_none_out) {
  Interpreter display;
  display.faults().error_all = sim::display::code::invalid_variable;
  display.execute("bkcmd=0");
  EXPECT_EQ(hex_of(display.execute("fuellstand.val=5")), "1a ff ff ff");
  EXPECT_EQ(hex_of(display.execute("sendme")), "1a ff ff ff");
  EXPECT_EQ(display.component("fuellstand")->val, 0);
  EXPECT_EQ(display.bkcmd(), 2);
}

TEST(DisplayInterpreter, silent_display_answers_nothing_but_keeps_its_state) {
  Interpreter display;
  display.faults().silent = true;
  // Takes effect in spite of the silence, so the missing answers below come from the fault and not
  // from the level.
  display.execute("bkcmd=3");
  EXPECT_TRUE(display.execute("sendme").empty());
  EXPECT_TRUE(display.execute("fuellstand.val=7").empty());
  EXPECT_TRUE(display.execute("get fuellstandn.txt").empty());
  EXPECT_TRUE(display.execute("foo").empty());
  EXPECT_TRUE(display.touch("startBtn", true).empty());
  // Only the answers are held back: the assignment made during the silence has been carried out.
  EXPECT_EQ(display.component("fuellstand")->val, 7);
}

struct TouchCase {
  const char* name;
  bool press;
  // After the 65 come the page, the component's number and the event, 01 for a press and 00 for a
  // release, so startBtn on page 0 is 00 08.
  const char* frame;
};

class DisplayTouch : public ::testing::TestWithParam<TouchCase> {};

TEST_P(DisplayTouch, reports_page_component_and_event) {
  Interpreter display;
  EXPECT_EQ(hex_of(display.touch(GetParam().name, GetParam().press)), GetParam().frame);
}

INSTANTIATE_TEST_SUITE_P(Table, DisplayTouch,
                         ::testing::Values(TouchCase{"startBtn", true, "65 00 08 01 ff ff ff"},
                                           TouchCase{"startBtn", false, "65 00 08 00 ff ff ff"},
                                           TouchCase{"fuellstandn", true, "65 00 02 01 ff ff ff"},
                                           TouchCase{"fuellstand", false, "65 00 01 00 ff ff ff"}));

// A touch is made by the calling code, not received as a command, so an unknown name raises an
// exception here, while "nix.val=1" is answered with 1a.
TEST(DisplayInterpreter, touch_of_an_unknown_component_is_refused) {
  Interpreter display;
  EXPECT_THROW(display.touch("nix", true), std::invalid_argument);
}

TEST(DisplayProject, builtin_page_0_holds_the_seven_components_and_a_button) {
  const auto project = sim::display::Project::builtin();
  const auto* page = project.page(0);
  // Asserted rather than expected, because the loop below dereferences the page; the component
  // lookup in the loop is asserted for the same reason.
  ASSERT_NE(page, nullptr);
  using sim::display::Kind;
  const std::pair<const char*, Kind> expected[] = {
      {"fuellstand", Kind::bar},       {"fuellstandn", Kind::text},     {"pumpeInd", Kind::indicator},
      {"grobInd", Kind::indicator},    {"feinInd", Kind::indicator},    {"leerInd", Kind::indicator},
      {"fehlerInd", Kind::indicator},  {"startBtn", Kind::button}};
  for (const auto& [name, kind] : expected) {
    const auto* c = page->find(name);
    ASSERT_NE(c, nullptr) << name;
    EXPECT_EQ(c->kind, kind) << name;
    EXPECT_GT(c->place.w, 0) << name;
  }
}

struct ProjectErrorCase {
  const char* text;
  // Counted from 1. An empty project has no line to blame and is reported with 0.
  int line;
};

class DisplayProjectError : public ::testing::TestWithParam<ProjectErrorCase> {};

TEST_P(DisplayProjectError, names_the_line) {
  try {
    sim::display::Project::parse(GetParam().text, "p.txt");
    // Ends the test when the text is accepted. Only an InputError is caught, so an exception of
    // another type also fails the case.
    FAIL() << "accepted: " << GetParam().text;
  } catch (const sim::InputError& e) {
    EXPECT_EQ(e.file(), "p.txt");
    EXPECT_EQ(e.line(), GetParam().line) << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, DisplayProjectError,
    ::testing::Values(ProjectErrorCase{"", 0},
                      ProjectErrorCase{"bar a id=1\n", 1},
                      ProjectErrorCase{"page 0\nlamp a id=1\n", 2},
                      ProjectErrorCase{"page 0\nbar a\n", 2},
                      ProjectErrorCase{"page 0\nbar a id=1\nbar b id=1\n", 3},
                      ProjectErrorCase{"page 0\nbar a id=1\nbar a id=2\n", 3},
                      ProjectErrorCase{"page 0\ntext a id=1 txt=abc\n", 2},
                      ProjectErrorCase{"page 0\nbar a id=1 x=ten\n", 2},
                      ProjectErrorCase{"page 0\nbar a id=1 colour=3\n", 2},
                      ProjectErrorCase{"page 0\npage 0\n", 2}));

}  // namespace

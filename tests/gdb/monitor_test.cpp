/*
 * Checks how a line typed at the debugger's monitor prompt is read. parse_monitor answers one of
 * two things: a MonitorCommand, itself a variant with a type for each sort of command, or a string
 * to print when the words make no command. The tests therefore unpack two layers, the outer one
 * first. Commands that act on the simulation come back as an Act holding a scenario line, while
 * run, break-on and help have types of their own.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "sim/gdb/monitor.h"
#include "sim/scenario.h"

namespace {

using namespace gdb;

struct LineCase {
  const char* text;
  const char* scenario_line;  // what an Act carries out
  friend void PrintTo(const LineCase& c, std::ostream* os) { *os << c.text; }
};

class ActCases : public ::testing::TestWithParam<LineCase> {};

TEST_P(ActCases, command_is_the_scenario_line_that_does_the_same) {
  const auto parsed = parse_monitor(GetParam().text);
  // The message after << is evaluated only on failure, when the string is the alternative held; on
  // success that std::get would throw.
  ASSERT_TRUE(std::holds_alternative<MonitorCommand>(parsed)) << std::get<std::string>(parsed);
  const auto* act = std::get_if<monitor::Act>(&std::get<MonitorCommand>(parsed));
  ASSERT_NE(act, nullptr);
  EXPECT_EQ(act->line, GetParam().scenario_line);
}

// Runs of spaces shrink to one and those at the ends go. The level command gains the word plant in
// front, while the key and inject commands keep their words.
INSTANTIATE_TEST_SUITE_P(Monitor, ActCases,
                         ::testing::Values(LineCase{"key press", "key press"}, LineCase{"  key   release ", "key release"},
                                           LineCase{"level 20.5", "plant level 20.5"},
                                           LineCase{"inject hang at main", "inject hang at main"},
                                           LineCase{"inject flip reg r3 7", "inject flip reg r3 7"}));

class RefusedCases : public ::testing::TestWithParam<const char*> {};

TEST_P(RefusedCases, words_that_are_no_command_give_the_text_to_print) {
  const auto parsed = parse_monitor(GetParam());
  ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << GetParam();
  EXPECT_FALSE(std::get<std::string>(parsed).empty());
}

// Covers missing arguments, unknown words, a zero or unreadable time, and words left over, as in
// "run 2s 3s".
INSTANTIATE_TEST_SUITE_P(Monitor, RefusedCases,
                         ::testing::Values("key", "key hold", "level", "run", "run 0", "run soon", "inject",
                                           "break-on valve", "break-on pump on", "time now", "frobnicate",
                                           "run 2s 3s"));

TEST(Monitor, run_takes_a_virtual_time) {
  const auto parsed = parse_monitor("run 150ms");
  const auto* run = std::get_if<monitor::Run>(&std::get<MonitorCommand>(parsed));
  ASSERT_NE(run, nullptr);
  // Compared with the scenario's own time reader, so both must take "150ms" as the same length.
  EXPECT_EQ(run->length, sim::parse_time("150ms"));
}

TEST(Monitor, break_on_names_a_line_or_expect_and_off_takes_it_away) {
  // std::get throws on the wrong alternative, which fails the test without a separate assertion.
  const auto on = std::get<monitor::BreakOn>(std::get<MonitorCommand>(parse_monitor("break-on blowout")));
  EXPECT_EQ(on.what, "blowout");
  EXPECT_TRUE(on.on);
  const auto off = std::get<monitor::BreakOn>(std::get<MonitorCommand>(parse_monitor("break-on expect off")));
  EXPECT_EQ(off.what, "expect");
  EXPECT_FALSE(off.on);
  EXPECT_TRUE(std::holds_alternative<monitor::BreakOnList>(std::get<MonitorCommand>(parse_monitor("break-on"))));
}

TEST(Monitor, help_and_nothing_list_every_command) {
  EXPECT_TRUE(std::holds_alternative<monitor::Help>(std::get<MonitorCommand>(parse_monitor(""))));
  EXPECT_TRUE(std::holds_alternative<monitor::Help>(std::get<MonitorCommand>(parse_monitor("help"))));
  for (const char* command : {"time", "plant", "key", "level", "inject", "run", "break-on", "reset", "help"}) {
    // The two spaces in front tie the match to how the help sets out its list, so a command merely
    // mentioned after a single space does not count.
    EXPECT_NE(monitor_help().find("  " + std::string(command)), std::string::npos) << command;
  }
}

}  // namespace

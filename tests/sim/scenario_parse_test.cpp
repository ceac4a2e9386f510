// The scenario reader: what it takes, what it refuses (with file and line),
// and the program's exit status on bad input.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <utility>

#include "sim/input_error.h"
#include "sim/scenario.h"
#include "sim/text_util.h"

namespace {

struct TimeCase {
  const char* text;
  std::optional<sim::Ticks> ticks;
};

class ScenarioTime : public ::testing::TestWithParam<TimeCase> {};

TEST_P(ScenarioTime, reads_virtual_time) { EXPECT_EQ(sim::parse_time(GetParam().text), GetParam().ticks) << GetParam().text; }

INSTANTIATE_TEST_SUITE_P(Table, ScenarioTime,
                         ::testing::Values(TimeCase{"0", 0}, TimeCase{"1s", sim::kTicksPerSecond},
                                           TimeCase{"1.5s", sim::kTicksPerSecond * 3 / 2},
                                           TimeCase{"200ms", sim::from_ms(200)}, TimeCase{"30us", sim::from_us(30)},
                                           TimeCase{"2min", sim::from_ms(120'000)},
                                           TimeCase{"0.000001s", sim::from_us(1)}, TimeCase{"5", std::nullopt},
                                           TimeCase{"s", std::nullopt}, TimeCase{"1.2.3s", std::nullopt},
                                           TimeCase{"-1s", std::nullopt}, TimeCase{"1h", std::nullopt},
                                           TimeCase{"99999999s", std::nullopt}, TimeCase{"", std::nullopt},
                                           // The cap, 1,000,000 s, holds for the time in any unit.
                                           TimeCase{"1500000us", sim::from_ms(1500)},
                                           TimeCase{"1000001ms", sim::from_ms(1'000'001)},
                                           TimeCase{"1000000000000us", sim::kMaxTicks},
                                           TimeCase{"1000000s", sim::kMaxTicks},
                                           TimeCase{"1000000.000001s", std::nullopt},
                                           TimeCase{"1000000000001us", std::nullopt},
                                           TimeCase{"16666min", 16'666 * 60 * sim::kTicksPerSecond},
                                           TimeCase{"16667min", std::nullopt},
                                           TimeCase{"999999999999999999min", std::nullopt}));

TEST(ScenarioParse, reads_actions_in_time_order_with_relative_times) {
  const auto s = sim::Scenario::parse(
      "# Two presses.\n"
      "# Second line.\n"
      "\n"
      "2s    key press\n"
      "+500ms key release   # comment\n"
      "1s    plant coarse 2.5 l/s\n"
      "0     plant level 12.25\n"
      "0     crystal fail\n"
      "1s    operator hold until level 95 then 1s\n"
      "1s    touch startBtn press\n"
      "1s    display inject 65 00 08 01 ff ff ff\n"
      "1s    display error on 1a\n"
      "10s   end\n",
      "x.scn");
  EXPECT_EQ(s.description, "Two presses.\nSecond line.");
  EXPECT_EQ(s.end, 10 * sim::kTicksPerSecond);
  EXPECT_FALSE(s.crystal_present);
  ASSERT_EQ(s.actions.size(), 8u);
  EXPECT_EQ(s.actions[0].at, 0u);
  EXPECT_EQ(std::get<sim::action::SetPlant>(s.actions[0].what).micro, 12'250'000);
  EXPECT_EQ(std::get<sim::action::SetPlant>(s.actions[1].what).micro, 2'500'000);
  const auto& op = std::get<sim::action::Operator>(s.actions[2].what);
  EXPECT_EQ(op.until_level, 95 * sim::kQuantaPerLitre);
  EXPECT_EQ(op.then, sim::kTicksPerSecond);
  EXPECT_EQ(std::get<sim::action::Inject>(s.actions[4].what).bytes.size(), 7u);
  EXPECT_EQ(std::get<sim::action::Fault>(s.actions[5].what).code, 0x1A);
  EXPECT_EQ(s.actions[7].at, sim::kTicksPerSecond * 5 / 2);
  EXPECT_FALSE(std::get<sim::action::Key>(s.actions[7].what).press);
  EXPECT_EQ(s.actions[7].line, 5);
}

TEST(ScenarioParse, builtin_default_and_example_files_parse) {
  EXPECT_NO_THROW(sim::Scenario::builtin_default());
  for (const char* name : {"dosing_cycle", "repeated_cycles", "early_release", "hostile_display", "crystal_failure"}) {
    EXPECT_NO_THROW(sim::Scenario::load(std::string(SIM_SCENARIO_DIR) + "/" + name + ".scn")) << name;
  }
}

struct ErrorCase {
  const char* name;
  const char* text;
  int line;
  const char* message;
};

class ScenarioError : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ScenarioError, names_file_line_and_cause) {
  try {
    sim::Scenario::parse(GetParam().text, "bad.scn");
    FAIL() << "accepted";
  } catch (const sim::InputError& e) {
    EXPECT_EQ(e.file(), "bad.scn");
    EXPECT_EQ(e.line(), GetParam().line) << e.what();
    EXPECT_NE(std::string(e.what()).find(GetParam().message), std::string::npos) << e.what();
    EXPECT_EQ(std::string(e.what()).rfind("bad.scn:" + std::to_string(GetParam().line) + ": ", 0), 0u) << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ScenarioError,
    ::testing::Values(
        ErrorCase{"unknown_action", "1s key press\n2s jump\n", 2, "unknown action 'jump'"},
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
        ErrorCase{"utf8_kept_bad_bytes_escaped", "1s spr\xC3\xBCh\xFF\n", 1, "unknown action 'spr\xC3\xBCh\\xff'"}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

TEST(ScenarioParse, nul_byte_in_a_refused_word_shows_as_backslash_0) {
  try {
    sim::Scenario::parse(std::string("1s ju\0mp\n", 10), "bad.scn");
    FAIL() << "accepted";
  } catch (const sim::InputError& e) {
    EXPECT_NE(std::string(e.what()).find("unknown action 'ju\\0mp'"), std::string::npos) << e.what();
  }
}

TEST(ScenarioParse, file_that_begins_with_a_utf8_byte_order_mark_is_read) {
  const std::string file = ::testing::TempDir() + "byte_order_mark.scn";
  std::ofstream(file) << "\xEF\xBB\xBF" "1s key press\n2s end\n";
  const sim::Scenario s = sim::Scenario::load(file);
  ASSERT_EQ(s.actions.size(), 1u);
  EXPECT_EQ(s.end, 2 * sim::kTicksPerSecond);
}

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

// The program: bad input stops it before the run, with status 2.
struct CliCase {
  const char* name;
  const char* scenario;  // written to a file, or null for none
  const char* arguments;
  const char* message;
};

class DosingSimCli : public ::testing::TestWithParam<CliCase> {};

// Runs a shell command; its exit status (as waitpid gives it) and its output.
std::pair<int, std::string> run_program(const std::string& command) {
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {-1, "popen failed"};
  std::string output;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  return {::pclose(pipe), output};
}

TEST_P(DosingSimCli, bad_input_exits_with_status_2_and_a_clear_message) {
  const CliCase& c = GetParam();
  const std::string file = ::testing::TempDir() + "cli_" + c.name + ".scn";
  if (c.scenario != nullptr) std::ofstream(file) << c.scenario;
  const std::string command = std::string(DOSING_SIM_PROGRAM) + " --view none --fast " +
                              (c.scenario != nullptr ? "--scenario " + file + " " : "") + c.arguments + " 2>&1";
  const auto [status, output] = run_program(command);
  ASSERT_NE(status, -1) << output;
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2) << output;
  const std::string expected = std::string(c.message).starts_with(":") ? file + c.message : c.message;
  EXPECT_NE(output.find(expected), std::string::npos) << output;
}

INSTANTIATE_TEST_SUITE_P(
    Table, DosingSimCli,
    ::testing::Values(CliCase{"unknown_action", "0 plant level 0\n1s fly away\n", "", ":2: unknown action 'fly'"},
                      CliCase{"bad_time", "1.5q key press\n", "", ":1: bad time '1.5q'"},
                      CliCase{"unknown_touch", "1s touch nothing\n", "", ":1: the display project has no component"},
                      CliCase{"unreadable", nullptr, "--scenario /nonexistent/x.scn", "/nonexistent/x.scn: cannot read"},
                      CliCase{"bad_until", nullptr, "--until 3parsecs", "--until: bad time '3parsecs'"},
                      CliCase{"unknown_view", nullptr, "--view 3d", "--view"},
                      CliCase{"fast_and_speed", nullptr, "--speed 4", "exclude each other"},
                      CliCase{"speed_not_a_number", nullptr, "--speed fast", "must be a positive number: fast"},
                      CliCase{"speed_with_trailing_text", nullptr, "--speed 2x", "must be a positive number: 2x"},
                      CliCase{"speed_not_finite", nullptr, "--speed nan", "must be a positive number: nan"},
                      CliCase{"speed_zero", nullptr, "--speed 0", "must be a positive number: 0"},
                      CliCase{"speed_too_small", nullptr, "--speed 1e-300", "must be between 0.001 and 1000000: 1e-300"},
                      CliCase{"speed_too_large", nullptr, "--speed 1e7", "must be between 0.001 and 1000000: 1e7"}),
    [](const ::testing::TestParamInfo<CliCase>& info) { return std::string(info.param.name); });

TEST(DosingSimCli, default_scenario_runs_and_prints_its_summary) {
  const std::string command = std::string(DOSING_SIM_PROGRAM) + " --view none --fast --until 50s";
  const auto [status, output] = run_program(command);
  ASSERT_NE(status, -1) << output;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  for (const char* part : {"Summary at 50.000000s", "litres dosed", "coarse valve closed at", "fine valve closed at",
                           "blow-out 3.", "no after-run", "after-run offset: 0"}) {
    EXPECT_NE(output.find(part), std::string::npos) << part << "\n" << output;
  }
}

}  // namespace

// dosing-sim's command line read into the run's settings: the view, the
// speed each view and port leaves, the end of the run and what the first
// trace record names.
#include "sim/cli_options.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "sim/exit_status.h"

namespace {

// Builds argc and argv as main() would get them. The words are taken by value because argv points
// into their writable storage, which has to last through the call. For {"--view", "log"} argc is
// 3, with the program name in front.
sim::CommandLine parse(std::vector<std::string> words) {
  words.insert(words.begin(), "dosing-sim");
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  // argv ends in a null pointer that argc does not count, as the C++ standard lays down for
  // main().
  argv.push_back(nullptr);
  return sim::parse_command_line(static_cast<int>(words.size()), argv.data());
}

struct SpeedCase {
  const char* name;
  std::vector<std::string> words;
  const char* view;
  double speed;  // 0: as fast as it goes
};

class CliSpeed : public ::testing::TestWithParam<SpeedCase> {};

TEST_P(CliSpeed, each_view_and_port_leaves_its_speed) {
  const SpeedCase& c = GetParam();
  const sim::CommandLine line = parse(c.words);
  // Stops the case here on a refused command line, because the checks below dereference the
  // options.
  ASSERT_TRUE(line.options.has_value());
  EXPECT_EQ(line.options->view, c.view);
  EXPECT_EQ(line.options->speed, c.speed);
}

// Without a speed option, log and none give 0 and web gives 1. A port lifts none from 0 to 1. An
// explicit --speed is taken as given, and --fast brings web to 0.
INSTANTIATE_TEST_SUITE_P(
    Table, CliSpeed,
    ::testing::Values(SpeedCase{"log_unpaced", {"--view", "log"}, "log", 0},
                      SpeedCase{"none_unpaced", {"--view", "none"}, "none", 0},
                      SpeedCase{"log_at_a_speed", {"--view", "log", "--speed", "20"}, "log", 20},
                      SpeedCase{"web_at_real_time", {"--view", "web"}, "web", 1},
                      SpeedCase{"web_fast", {"--view", "web", "--fast"}, "web", 0},
                      SpeedCase{"web_at_a_speed", {"--view", "web", "--speed", "0.5"}, "web", 0.5},
                      SpeedCase{"a_port_holds_real_time", {"--view", "none", "--console-port", "pty"}, "none", 1},
                      SpeedCase{"a_port_at_speed_1", {"--view", "log", "--display-port", "pty", "--speed", "1"}, "log",
                                1}),
    [](const ::testing::TestParamInfo<SpeedCase>& info) { return std::string(info.param.name); });

// In the order the options are declared, whatever the order on the command line.
TEST(CliOptions, the_run_record_names_the_options_as_given) {
  const sim::CommandLine line =
      parse({"--view", "log", "--until", "90s", "--only", "cmd,pin", "--vcd-values", "--trace", "t.jsonl", "--stop-on-fault"});
  ASSERT_TRUE(line.options.has_value());
  const sim::CliOptions& options = *line.options;
  // The limit is held in ticks here, while the run record below keeps the text "90s" as it was
  // typed.
  EXPECT_EQ(options.until, std::optional<simchip::Ticks>(90 * simchip::kTicksPerSecond));
  EXPECT_EQ(options.outputs.trace, "t.jsonl");
  EXPECT_TRUE(options.outputs.vcd_values);
  EXPECT_TRUE(options.stop_on_fault);
  // No scenario is named on the command line, so this is the default one.
  EXPECT_EQ(options.info.scenario, "builtin:dosing_cycle.scn");
  // Flags without a value are recorded as true, and the comma-separated "cmd,pin" becomes a list
  // of two.
  EXPECT_EQ(options.info.options,
            (sim::Json{{"until", "90s"}, {"trace", "t.jsonl"}, {"vcd-values", true}, {"view", "log"},
                       {"stop-on-fault", true}, {"only", {"cmd", "pin"}}}));
}

TEST(CliOptions, a_refused_command_line_leaves_no_options_and_bad_input) {
  // --fast and --speed both set the pace, so giving them together is refused, though the table
  // above accepts each one alone.
  const sim::CommandLine line = parse({"--view", "none", "--fast", "--speed", "2"});
  EXPECT_FALSE(line.options.has_value());
  EXPECT_EQ(line.status, sim::exit_status::kBadInput);
}

}  // namespace

// A live run recorded as a scenario: the live actions put into the scenario's
// text at their times (through repeat blocks and `+T` times), and the recorded
// scenario replaying the live run record for record.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "sim/firmware_entry.h"
#include "sim/jsonl_trace.h"
#include "sim/live_control.h"
#include "sim/output_file.h"
#include "sim/scenario.h"
#include "sim/scenario_recorder.h"
#include "sim/simulation.h"
#include "tests/sim/program_run.h"
#include "tests/sim/sim_run.h"
#include "tests/support/fresh_process.h"

namespace {

using simchip::from_ms;
using sim::LiveLine;
using simchip::Ticks;

// What a scenario carries out: each action's time and text, in order.
std::vector<std::string> timed(const sim::Scenario& scenario) {
  // The time is written as a bare tick count, so a rounding slip of one tick in a recorded time
  // shows up as a different string. merged() builds its strings in the same form, since the two
  // lists are compared directly.
  std::vector<std::string> out;
  for (const sim::Action& a : scenario.actions) out.push_back(std::to_string(a.at) + " " + a.text);
  return out;
}

// The scenario's actions with the live ones among them, each live one after
// every action of its time, as the run carried them out.
std::vector<std::string> merged(const sim::Scenario& scenario, const std::vector<LiveLine>& live) {
  std::vector<std::string> out;
  // k only moves forward, so `live` must be in time order; a live action listed after a later one
  // would come out late.
  std::size_t k = 0;
  for (const sim::Action& a : scenario.actions) {
    // The strict `<` puts a live action after the scenario's own at an equal time: with `key
    // press` and a live `touch startBtn` both at 1 s, the loop stops at the key press, which goes
    // out first, and the touch follows on the next pass or in the loop below.
    for (; k < live.size() && live[k].at < a.at; ++k) out.push_back(std::to_string(live[k].at) + " " + live[k].text);
    out.push_back(std::to_string(a.at) + " " + a.text);
  }
  // Live actions at or after the time of the scenario's last action are still waiting here.
  for (; k < live.size(); ++k) out.push_back(std::to_string(live[k].at) + " " + live[k].text);
  return out;
}

// One row of the table: a scenario, what was done live during its run, and the exact text the
// recorder must produce from them.
struct RecordCase {
  const char* name;
  const char* scenario;
  // Times count from the start of the run, not of a repeat block, and are in rising order as
  // merged() needs.
  std::vector<LiveLine> live;
  // When the live run stopped, which can be before or after the scenario's own end.
  Ticks run_end;
  const char* recorded;
  // Found by the test library through the argument's type, so a failing case is printed by its
  // name.
  friend void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }
};

class RecordedScenario : public ::testing::TestWithParam<RecordCase> {};

TEST_P(RecordedScenario, puts_the_live_actions_at_their_times_and_reads_back_as_the_run_went) {
  const RecordCase& c = GetParam();
  const sim::Scenario given = sim::Scenario::parse(c.scenario, "given.scn");
  // The recorder works on the original text, not on the parsed actions, which is how comments,
  // blank lines and untouched lines can survive word for word.
  const std::string recorded = sim::recorded_scenario(c.scenario, c.live, c.run_end, given.end);
  EXPECT_EQ(recorded, c.recorded);
  const sim::Scenario replay = sim::Scenario::parse(recorded, "recorded.scn");
  // The exact text alone could be wrong in a way the table repeats; parsing it again shows that
  // the rewritten blocks and times still mean the same actions at the same ticks.
  EXPECT_EQ(timed(replay), merged(given, c.live));
  // The later end wins: a run to 4 s of a 2 s scenario gives 4 s, while a run stopped at 3 s of a
  // 10 s scenario keeps 10 s.
  EXPECT_EQ(replay.end, std::max(c.run_end, given.end));
  EXPECT_EQ(replay.description, given.description);
}

// In the block case, repetitions of 5 s start at 1 s, so 7.5 s lies 1.5 s into the second (6 s to
// 11 s), and `repeat 4` is split into 1, 1 and 2 with the live lines in the middle one. A `+T`
// counts from the line before it, so one that follows an inserted line is rewritten as a plain
// time: `+2s key release` after the press at 1 s becomes 3.000000s, and the nested `+1s done`
// becomes 2.000000s within its block. The one extra tick in the first case checks that times off
// the microsecond grid survive.
INSTANTIATE_TEST_SUITE_P(
    Table, RecordedScenario,
    ::testing::Values(
        RecordCase{"between_lines_and_after_those_of_their_time",
                   "# Idle\n\n0 plant level 0 l\n1s key press\n+2s key release  # let go\n10s end\n",
                   {{from_ms(500) + 1, "display silence on"}, {from_ms(1000), "touch startBtn"},
                    {from_ms(1500), "display silence off"}},
                   from_ms(10'000),
                   "# Idle\n\n0 plant level 0 l\n500000.013889us display silence on\n1s key press\n"
                   "1.000000s touch startBtn\n1.500000s display silence off\n3.000000s key release  # let go\n"
                   "10s end\n"},
        RecordCase{"in_one_repetition_of_a_block",
                   "0 plant level 0 l\n1s repeat 4\n0 key press\n+1s key release\n5s done\n+1s expect key high\n",
                   {{from_ms(7500), "display noise 40"}, {from_ms(8000), "display noise off"},
                    {from_ms(23'000), "set level3 low"}},
                   from_ms(60'000),
                   "0 plant level 0 l\n1s repeat 1\n0 key press\n+1s key release\n5s done\n"
                   "+0 repeat 1\n0 key press\n+1s key release\n1.500000s display noise 40\n"
                   "2.000000s display noise off\n5s done\n"
                   "+0 repeat 2\n0 key press\n+1s key release\n5s done\n+1s expect key high\n"
                   "23.000000s set level3 low\n"},
        RecordCase{"in_a_nested_block_before_a_relative_done",
                   "0 repeat 2\n0 repeat 2\n+1s key press\n+1s done\n+0 done\n",
                   {{from_ms(5500), "display silence on"}},
                   from_ms(60'000),
                   "0 repeat 1\n0 repeat 2\n+1s key press\n+1s done\n+0 done\n"
                   "+0 repeat 1\n0 repeat 1\n+1s key press\n1.500000s display silence on\n2.000000s done\n"
                   "+0 repeat 1\n+1s key press\n+1s done\n+0 done\n"},
        RecordCase{"past_the_scenarios_end", "0 plant level 0 l\n2s end\n+0 key press\n",
                   {{from_ms(3000), "display silence on"}},
                   from_ms(4000),
                   "0 plant level 0 l\n2.000000s key press\n3.000000s display silence on\n4.000000s end\n"},
        RecordCase{"ended_before_the_scenarios_end", "0 plant level 0 l\n10s end\n",
                   {{from_ms(2000), "key press"}},
                   from_ms(3000),
                   "0 plant level 0 l\n2.000000s key press\n10s end\n"
                   "# The recorded run ended at 3.000000s: replay it with --until 3.000000s to end it there too.\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- a live run and its replay -------------------------------------------------
// A person at a view who does what `script` says at each sample.
class Person : public sim::EventSink {
 public:
  explicit Person(std::function<void(Ticks)> script) : script_(std::move(script)) {}
  // The script sees only sample times, so a step happens at the first sample at or after its time.
  void on_sample(const sim::Simulation& sim) override { script_(sim.now()); }

 private:
  std::function<void(Ticks)> script_;
};

// Expectations inside a repeat block and after it, a `+T` line after the
// live actions: the recorded scenario must keep them all where they were.
constexpr const char* kAtTheKey =
    "# The key pressed by a person\n\n"
    "0 plant level 0 l\n0 plant coarse 5 l/s\n"
    "1s repeat 3\n0 expect key high\n+1500ms expect fine low\n4s done\n"
    "+1s expect pump low\n+2s expect blowout low\n30s end\n";

// The trace sink is registered by address and lives in this function, so the whole run has to take
// place in here.
void run_with_trace(sim::Simulation& simulation, const std::string& trace_path) {
  sim::OutputFile file(trace_path);
  sim::JsonlTrace trace(file, sim::RunInfo{"at_the_key.scn", "test", sim::Json::object()});
  simulation.add_sink(&trace);
  simulation.run(firmware_main);
  // Closing reports a failed write, so a truncated trace is caught here and not later as a
  // puzzling difference between runs.
  ASSERT_FALSE(file.close().has_value());
}

// A record as both runs must have it: the scenario's lines are numbered
// differently once the live ones are among them, and a message names the
// file and the line.
sim::Json comparable(sim::Json record) {
  // The record is taken by value, so erasing the line leaves the caller's copy whole; the test
  // below still reads `line` from it.
  if (record["kind"] == "action" || record["kind"] == "expect") record.erase("line");
  if (record.contains("message")) {
    // Cuts up to the first `:number: `, so `at_the_key.scn:7: text` becomes `text`; a message
    // without such a prefix stays as it is.
    record["message"] = std::regex_replace(record["message"].get<std::string>(), std::regex("^.*?:[0-9]+: "), "");
  }
  return record;
}

TEST(ScenarioRecorder, the_recorded_scenario_replays_a_live_run_record_for_record) {
  const std::string live_trace = simtest::temp_path("live.jsonl");
  const std::string recorded_path = simtest::temp_path("recorded.scn");
  const std::string replay_trace = simtest::temp_path("replay.jsonl");
  // Each run gets a process of its own, so no state left in memory by the first can influence the
  // second; they hand over their results through the files alone.
  ASSERT_TRUE(test::in_fresh_process([&] {
    sim::Simulation simulation(sim::Scenario::parse(kAtTheKey, "at_the_key.scn"));
    sim::LiveControl control(0);  // unpaced
    struct Step {
      int at_ms;
      std::function<void(sim::LiveControl&)> act;
    };
    // In time order, because the loop below stops at the first step not yet due. They fall in
    // different repetitions of the 4 s block that starts at 1 s, on its boundary at 9 s, and after
    // it ends at 13 s.
    const Step steps[] = {
        {2000, [](auto& c) { c.press_key(); }},
        {3000, [](auto& c) { c.display_silence(true); }},
        {4500, [](auto& c) { c.display_silence(false); }},
        {6000, [](auto& c) { c.release_key(); }},
        {9000, [](auto& c) { c.display_errors(true, 0x1a); }},
        {14'000, [](auto& c) { c.press_key(); }},
        {17'000, [](auto& c) { c.release_key(); }},
        {20'000, [](auto& c) { c.display_errors(false); }},
    };
    std::size_t next = 0;
    Person person([&](Ticks now) {
      // `next` outlives each call, so a step is done once, and several that became due since the
      // last sample are done together.
      for (; next < std::size(steps) && now >= from_ms(steps[next].at_ms); ++next) steps[next].act(control);
    });
    sim::LivePacer pacer(simulation, control);
    // Given the same text the simulation was parsed from, since the live lines are worked into
    // that text.
    sim::ScenarioRecorder recorder(kAtTheKey);
    simulation.add_sink(&person);
    simulation.add_sink(&pacer);
    simulation.add_sink(&recorder);
    run_with_trace(simulation, live_trace);
    // Without this, a run in which the steps never took effect would replay perfectly and prove
    // nothing.
    EXPECT_EQ(recorder.live().size(), std::size(steps));
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // process ends.
    std::ofstream(recorded_path) << recorder.text();
  }));
  ASSERT_TRUE(test::in_fresh_process([&] {
    // No person, pacer or control here: whatever was done live can now come only from the recorded
    // text.
    sim::Simulation simulation(sim::Scenario::parse(simtest::read_file(recorded_path), "at_the_key.scn"));
    run_with_trace(simulation, replay_trace);
  }));

  const std::vector<simtest::Json> live = simtest::read_trace(live_trace);
  const std::vector<simtest::Json> replay = simtest::read_trace(replay_trace);
  // Checked first because the loop indexes both lists by the same i; the recorded scenario is
  // printed to show where they parted.
  ASSERT_EQ(live.size(), replay.size()) << simtest::read_file(recorded_path);
  std::size_t live_actions = 0;
  for (std::size_t i = 1; i < live.size(); ++i) {  // the first names the run
    ASSERT_EQ(comparable(live[i]), comparable(replay[i])) << "record " << i;
    if (live[i]["kind"] == "action" && live[i]["line"] == 0) {
      ++live_actions;
      EXPECT_NE(replay[i]["line"], 0) << "a line of the recorded scenario";
    }
  }
  // One for each step above, so the live actions reached the trace as well as the recorder.
  EXPECT_EQ(live_actions, 8u);
}

// The program: a run without a live view records the scenario it was given,
// which replays it.
TEST(ScenarioRecorder, the_program_records_a_run_that_its_scenario_replays) {
  const std::string recorded = simtest::temp_path("program.scn");
  const std::string first = simtest::temp_path("first.jsonl");
  const std::string again = simtest::temp_path("again.jsonl");
  const std::string program = DOSING_SIM_PROGRAM;
  const auto [status, output] =
      simtest::run_program(program + " --view none --fast --trace " + first + " --record-scenario " + recorded + " 2>&1");
  // The exit status can be read only if the program ended by itself and not by a signal.
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << output;
  // No `--scenario` was passed, so the built-in default ran, and it must come back byte for byte.
  EXPECT_EQ(simtest::read_file(recorded), sim::builtin_default_scenario_text()) << "nothing done live: as given";
  const auto [replay_status, replay_output] =
      simtest::run_program(program + " --view none --fast --scenario " + recorded + " --trace " + again + " 2>&1");
  ASSERT_EQ(WEXITSTATUS(replay_status), 0) << replay_output;
  std::vector<simtest::Json> a = simtest::read_trace(first);
  std::vector<simtest::Json> b = simtest::read_trace(again);
  ASSERT_EQ(a.size(), b.size());
  // Starts at 1 because the first record describes the run itself, which was started with
  // different arguments.
  for (std::size_t i = 1; i < a.size(); ++i) ASSERT_EQ(comparable(a[i]), comparable(b[i])) << "record " << i;
}

}  // namespace

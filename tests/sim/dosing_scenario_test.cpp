// The dosing cycle through the simulator: the firmware on the simulated chip
// with the plant and the virtual display, checked on the JSON Lines trace.
// Each run is one power-on in a fresh process.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "sim/scenario.h"
#include "tests/sim/sim_run.h"
#include "tests/support/fresh_process.h"

namespace {

using simtest::Command;
using simtest::FillStep;

constexpr const char* kPlant =
    "0 plant coarse 5 l/s\n"
    "0 plant fine 1 l/s\n"
    "0 plant line 0.3 l\n"
    "0 plant blowout 0.25 l/s\n";

// A plant whose level never moves (nothing flows): the reading stays 0.
constexpr const char* kStillPlant =
    "0 plant coarse 0 l/s\n"
    "0 plant fine 0 l/s\n"
    "0 plant line 0 l\n";

// One byte at 9600 baud, in microseconds. A command's last byte is still on
// the line when the firmware goes on, and a tick wait of n ms lasts from
// n - 1 to n ms: waits measured between commands are this much shorter.
constexpr std::int64_t kByteUs = 1'042;
constexpr std::int64_t kWaitSlackUs = kByteUs + 1'000;

int percent_of_255(int value) { return (value * 100 + 127) / 255; }

// Every fill step opens the valves by its effective level, which the level
// text shows, and the bar shows it as a percentage of 255.
void expect_fill_steps_follow_the_thresholds(const std::vector<FillStep>& steps) {
  ASSERT_FALSE(steps.empty());
  for (const FillStep& s : steps) {
    EXPECT_EQ(s.fine, s.level <= 121 ? 100 : 0) << "at " << s.t_us << " us, level " << s.level;
    EXPECT_EQ(s.coarse, s.level <= 94 ? 100 : 0) << "at " << s.t_us << " us, level " << s.level;
    EXPECT_EQ(s.bar, percent_of_255(s.level)) << "at " << s.t_us << " us, level " << s.level;
  }
}

std::size_t index_of(const std::vector<Command>& cmds, std::string_view text, std::size_t from = 0) {
  for (std::size_t i = from; i < cmds.size(); ++i) {
    if (cmds[i].text == text) return i;
  }
  return cmds.size();
}

std::size_t count_of(const std::vector<Command>& cmds, std::string_view text) {
  return static_cast<std::size_t>(std::count_if(cmds.begin(), cmds.end(), [&](const Command& c) { return c.text == text; }));
}

TEST(DosingScenario, complete_cycle_from_empty_follows_thresholds_and_blows_out_without_after_run) {
  EXPECT_TRUE(test::in_fresh_process([] {
    const auto trace = simtest::run_scenario_trace(sim::builtin_default_scenario_text());
    const auto cmds = simtest::commands(trace);

    // Start-up, then the banner once.
    const std::vector<std::string> opening = {"sendme", "bkcmd=2", "page 0", "fuellstand.val=0", "fehlerInd.val=0",
                                              "leerInd.val=0", "feinInd.val=0", "grobInd.val=0", "pumpeInd.val=0"};
    ASSERT_GE(cmds.size(), opening.size());
    for (std::size_t i = 0; i < opening.size(); ++i) EXPECT_EQ(cmds[i].text, opening[i]);
    int banners = 0;
    for (const auto& e : trace) {
      if (e["kind"] == "console") {
        EXPECT_EQ(e["text"], "Kelvora V01\r\n");
        ++banners;
      }
    }
    EXPECT_EQ(banners, 1);

    const auto steps = simtest::fill_steps(cmds);
    expect_fill_steps_follow_the_thresholds(steps);
    // The level rose through both thresholds.
    EXPECT_EQ(steps.front().level, 0);
    EXPECT_GE(steps.back().level, 122);

    // The coarse valve's line falls once, right after the first grobInd.val=0
    // of a fill step has been handed to the transmitter.
    const auto coarse = simtest::pin_changes(trace, "coarse");
    ASSERT_EQ(coarse.size(), 3u);  // 0 at power-on, opened, closed
    EXPECT_EQ(coarse[1].value, 1);
    EXPECT_EQ(coarse[2].value, 0);
    const auto first_closed = std::find_if(steps.begin(), steps.end(), [](const FillStep& s) { return s.coarse == 0; });
    ASSERT_NE(first_closed, steps.end());
    EXPECT_EQ(first_closed->level, 95);
    const std::size_t grob_off = index_of(cmds, "grobInd.val=0", 9);
    ASSERT_LT(grob_off, cmds.size());
    EXPECT_GE(coarse[2].t_us, cmds[grob_off].t_us);
    EXPECT_LE(coarse[2].t_us, cmds[grob_off].end_us);
    const auto fine = simtest::pin_changes(trace, "fine");
    ASSERT_EQ(fine.size(), 3u);
    EXPECT_EQ(fine[2].value, 0);

    // Blow-out: pump, coarse and fine off, blow-out on, three seconds, off;
    // no level update (the last fill step had both valves closed).
    const std::size_t leer_on = index_of(cmds, "leerInd.val=100");
    ASSERT_LT(leer_on + 1, cmds.size());
    EXPECT_EQ(cmds[leer_on - 3].text, "pumpeInd.val=0");
    EXPECT_EQ(cmds[leer_on - 2].text, "grobInd.val=0");
    EXPECT_EQ(cmds[leer_on - 1].text, "feinInd.val=0");
    EXPECT_EQ(cmds[leer_on + 1].text, "leerInd.val=0");
    const std::int64_t wait = cmds[leer_on + 1].t_us - cmds[leer_on].end_us;
    EXPECT_GE(wait, 3'000'000 - kWaitSlackUs);
    EXPECT_LT(wait, 3'000'000 + 1'000);
    const auto blow = simtest::pin_changes(trace, "blowout");
    ASSERT_EQ(blow.size(), 3u);
    EXPECT_NEAR(static_cast<double>(blow[2].t_us - blow[1].t_us), 3'000'000.0 + 18'000.0, 10'000.0);
    EXPECT_EQ(count_of(cmds, "leerInd.val=100"), 1u);
  }));
}

TEST(DosingScenario, release_with_a_valve_open_runs_the_after_run_and_shifts_the_next_cycle) {
  EXPECT_TRUE(test::in_fresh_process([] {
    const auto trace = simtest::run_scenario_trace(std::string(kPlant) +
                              "1s operator hold until level 50\n"
                              "20s plant level 0\n"
                              "20s operator hold until level 100\n"
                              "60s end\n");
    const auto cmds = simtest::commands(trace);
    const std::size_t leer_on = index_of(cmds, "leerInd.val=100");
    ASSERT_LT(leer_on + 11, cmds.size());
    const auto steps = simtest::fill_steps(cmds);
    expect_fill_steps_follow_the_thresholds(steps);
    const int last_fill_level =
        std::find_if(steps.rbegin(), steps.rend(), [&](const FillStep& s) { return s.t_us < cmds[leer_on].t_us; })->level;

    // Five steps 600 ms apart, the shown level counting up by one each.
    std::optional<int> first;
    for (int k = 0; k < 5; ++k) {
      const Command& text = cmds[leer_on + 1 + 2 * k];
      const Command& bar = cmds[leer_on + 2 + 2 * k];
      const auto level = simtest::level_text_of(text);
      ASSERT_TRUE(level) << text.text;
      if (!first) first = *level - 1;
      EXPECT_EQ(*level, *first + 1 + k);
      EXPECT_EQ(simtest::value_of(bar, "fuellstand"), percent_of_255(*level));
      const std::int64_t since = text.t_us - cmds[leer_on + 2 * k].end_us;
      EXPECT_GE(since, 600'000 - kWaitSlackUs) << k;
      EXPECT_LT(since, 600'000 + 1'000) << k;
    }
    EXPECT_GE(*first, last_fill_level);  // the reading of the blow-out pass
    EXPECT_LE(*first, last_fill_level + 1);
    EXPECT_EQ(cmds[leer_on + 11].text, "leerInd.val=0");

    // Second cycle from an emptied tank: the shown level starts at the offset.
    const auto second = std::find_if(steps.begin(), steps.end(), [](const FillStep& s) { return s.t_us > 20'000'000; });
    ASSERT_NE(second, steps.end());
    EXPECT_EQ(second->level, 5);
    EXPECT_EQ(second->coarse, 100);
  }));
}

TEST(DosingScenario, after_25_after_runs_the_offset_saturates_and_no_valve_opens) {
  EXPECT_TRUE(test::in_fresh_process([] {
    std::string scenario = kStillPlant;
    for (int cycle = 0; cycle < 26; ++cycle) {
      scenario += cycle == 0 ? "1s key press\n" : "+3.7s key press\n";
      scenario += "+300ms key release\n";
    }
    scenario += "+4s end\n";
    const auto trace = simtest::run_scenario_trace(scenario);
    const auto cmds = simtest::commands(trace);
    const auto steps = simtest::fill_steps(cmds);
    expect_fill_steps_follow_the_thresholds(steps);

    // Cut the commands into cycles at each blow-out.
    std::vector<std::size_t> blowouts;
    for (std::size_t i = 0; i < cmds.size(); ++i) {
      if (cmds[i].text == "leerInd.val=100") blowouts.push_back(i);
    }
    ASSERT_EQ(blowouts.size(), 26u);
    for (std::size_t cycle = 0; cycle < 26; ++cycle) {
      const int offset = 5 * static_cast<int>(cycle);
      // Every fill step of the cycle shows reading 0 plus the offset so far.
      const std::int64_t from = cycle == 0 ? 0 : cmds[blowouts[cycle - 1]].t_us;
      const std::int64_t to = cmds[blowouts[cycle]].t_us;
      int seen = 0;
      for (const FillStep& s : steps) {
        if (s.t_us < from || s.t_us > to) continue;
        EXPECT_EQ(s.level, offset) << "cycle " << cycle + 1;
        ++seen;
      }
      EXPECT_GT(seen, 0) << "cycle " << cycle + 1;
      // The blow-out: five level updates while a valve was open, none after.
      std::vector<int> shown;
      for (std::size_t i = blowouts[cycle] + 1; i < cmds.size() && cmds[i].text != "leerInd.val=0"; ++i) {
        if (const auto level = simtest::level_text_of(cmds[i])) shown.push_back(*level);
      }
      if (cycle < 25) {
        EXPECT_EQ(shown, (std::vector<int>{offset + 1, offset + 2, offset + 3, offset + 4, offset + 5})) << cycle + 1;
      } else {
        EXPECT_TRUE(shown.empty()) << "no after-run once the offset is 125";
      }
    }
    // At offset 120 only the fine valve opens; at 125 neither does.
    const auto at = [&](int level) {
      return std::find_if(steps.begin(), steps.end(), [&](const FillStep& s) { return s.level == level; });
    };
    ASSERT_NE(at(120), steps.end());
    EXPECT_EQ(at(120)->fine, 100);
    EXPECT_EQ(at(120)->coarse, 0);
    ASSERT_NE(at(125), steps.end());
    EXPECT_EQ(at(125)->fine, 0);
    EXPECT_EQ(at(125)->coarse, 0);
    EXPECT_EQ(at(90)->coarse, 100);
    EXPECT_EQ(at(95)->coarse, 0);
  }));
}

TEST(DosingScenario, press_and_release_within_a_blow_out_go_unseen) {
  EXPECT_TRUE(test::in_fresh_process([] {
    const auto trace = simtest::run_scenario_trace(std::string(kStillPlant) +
                              "1s key press\n"
                              "1.3s key release\n"
                              "2s key press\n"
                              "3s key release\n"
                              "8s end\n");
    const auto cmds = simtest::commands(trace);
    const std::size_t leer_on = index_of(cmds, "leerInd.val=100");
    ASSERT_LT(leer_on, cmds.size());
    EXPECT_EQ(count_of(cmds, "leerInd.val=100"), 1u);
    EXPECT_EQ(index_of(cmds, "pumpeInd.val=100", leer_on), cmds.size()) << "no fill step after the blow-out";
    // The key's line did go low during the blow-out.
    const auto key = simtest::pin_changes(trace, "key");
    ASSERT_EQ(key.size(), 5u);
    EXPECT_GT(key[3].t_us, cmds[leer_on].t_us);
    EXPECT_LT(key[4].t_us, cmds[index_of(cmds, "leerInd.val=0", leer_on)].t_us);
  }));
}

TEST(DosingScenario, press_still_held_after_a_blow_out_starts_a_fill_step_on_the_next_pass) {
  EXPECT_TRUE(test::in_fresh_process([] {
    const auto trace = simtest::run_scenario_trace(std::string(kStillPlant) +
                              "1s key press\n"
                              "1.3s key release\n"
                              "2s key press\n"
                              "6s end\n");
    const auto cmds = simtest::commands(trace);
    const std::size_t leer_off = index_of(cmds, "leerInd.val=0", index_of(cmds, "leerInd.val=100"));
    ASSERT_LT(leer_off + 1, cmds.size());
    EXPECT_EQ(cmds[leer_off + 1].text, "pumpeInd.val=100");
    const std::int64_t gap = cmds[leer_off + 1].t_us - cmds[leer_off].end_us;
    EXPECT_GE(gap, 5'000 - kWaitSlackUs);  // the next pass: its 5 ms wait, then the key
    EXPECT_LT(gap, 5'000 + 1'000);
  }));
}

// Input lines set directly by the scenario: the level the first fill step shows.
struct LineCase {
  const char* name;
  const char* lines;
  int level;
};

class DosingScenarioLines : public ::testing::TestWithParam<LineCase> {};

TEST_P(DosingScenarioLines, level_read_from_the_lines) {
  EXPECT_TRUE(test::in_fresh_process([] {
    const auto trace = simtest::run_scenario_trace(std::string(kStillPlant) + GetParam().lines + "1s set key low\n2s end\n");
    const auto steps = simtest::fill_steps(simtest::commands(trace));
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.front().level, GetParam().level);
  }));
}

INSTANTIATE_TEST_SUITE_P(
    Table, DosingScenarioLines,
    ::testing::Values(LineCase{"none", "", 0}, LineCase{"pb15_alone", "0 set PB15 low\n", 16},
                      LineCase{"bit0_by_name", "0 set level0 low\n", 1},
                      LineCase{"all_seven",
                               "0 set PC6 low\n0 set PC10 low\n0 set PA11 low\n0 set PA12 low\n"
                               "0 set PB15 low\n0 set PB12 low\n0 set PB14 low\n",
                               127},
                      LineCase{"driven_high_counts_as_0", "0 set PB14 high\n0 set PB12 low\n", 32},
                      LineCase{"given_back_to_the_plant", "0 set PB14 low\n0.5s set PB14 plant\n", 0}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

TEST(DosingScenario, hostile_display_leaves_the_cycle_as_it_is) {
  EXPECT_TRUE(test::in_fresh_process([] {
    sim::Scenario::load(SIM_SCENARIO_DIR "/hostile_display.scn");  // it parses
    const auto trace = simtest::run_scenario_trace(simtest::read_file(SIM_SCENARIO_DIR "/hostile_display.scn"));
    const auto cmds = simtest::commands(trace);
    expect_fill_steps_follow_the_thresholds(simtest::fill_steps(cmds));
    EXPECT_EQ(count_of(cmds, "leerInd.val=100"), 1u);
    EXPECT_EQ(count_of(cmds, "leerInd.val=0"), 2u);  // start-up and end of the blow-out
    std::set<std::string> faults;
    int error_frames = 0;
    for (const auto& e : trace) {
      if (e["kind"] == "inject") faults.insert(e["fault"].get<std::string>());
      if (e["kind"] == "frame" && e["hex"] == "1a ff ff ff") ++error_frames;
    }
    EXPECT_EQ(faults, (std::set<std::string>{"byte81", "garbage", "inject", "noise", "overlong"}));
    EXPECT_GT(error_frames, 10);
  }));
}

}  // namespace

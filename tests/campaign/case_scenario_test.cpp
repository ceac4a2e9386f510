// A case's scenario: the campaign's scenario at absolute times with the
// fault's line put in at its time, read by dosing-sim's own reader; and the
// plant faults its lines name.
#include <gtest/gtest.h>

#include <algorithm>

#include "sim/campaign/case_scenario.h"
#include "sim/input_error.h"
#include "sim/plant.h"
#include "sim/scenario.h"

namespace campaign {
namespace {

// Mixes the forms that have to be flattened. A time inside the repeat block counts from the
// block's start, so the hold written at 0 first happens at 1 s.
constexpr const char* kScenario =
    "# A repeat block and relative times.\n"
    "0 crystal fail\n"
    "0 plant coarse 5 l/s\n"
    "1s repeat 2\n"
    "0 operator hold until level 20 then 1s\n"
    "+2s expect pump high\n"
    "10s done\n"
    "+1s touch startBtn\n"
    "30s end\n";

// Reduces a scenario to times and texts, so that scenarios read from differently written sources
// can be compared.
std::vector<std::pair<simchip::Ticks, std::string>> actions_of(const sim::Scenario& s) {
  std::vector<std::pair<simchip::Ticks, std::string>> out;
  for (const sim::Action& a : s.actions) out.emplace_back(a.at, a.text);
  return out;
}

TEST(CaseScenario, reads_back_as_the_same_actions_at_the_same_times) {
  const sim::Scenario original = sim::Scenario::parse(kScenario, "x.scn");
  const CaseScenario flat = CaseScenario::from_text(kScenario, "x.scn");
  // The flat text goes through the ordinary reader again, which shows that it is a valid scenario
  // as well as an equal one.
  const sim::Scenario again = sim::Scenario::parse(flat.text(), "flat.scn");
  EXPECT_EQ(actions_of(again), actions_of(original));
  // The end and the missing crystal are fields of their own that the comparison of actions does
  // not cover.
  EXPECT_EQ(again.end, original.end);
  EXPECT_FALSE(again.crystal_present);
  EXPECT_EQ(flat.first_hold_us(), 1'000'000U);
  EXPECT_EQ(flat.hold(), "operator hold until level 20 then 1s");
}

TEST(CaseScenario, a_line_added_goes_in_at_its_time_after_the_lines_there_and_moves_no_other) {
  CaseScenario flat = CaseScenario::from_text(kScenario, "x.scn");
  // The later line is added first, so the result cannot depend on lines being added in time order.
  flat.add(3'000'000, "plant stuck pump on");
  flat.add(0, "set level0 low");
  const sim::Scenario s = sim::Scenario::parse(flat.text(), "flat.scn");
  auto expected = actions_of(sim::Scenario::parse(kScenario, "x.scn"));
  const auto at3 = std::find_if(expected.begin(), expected.end(), [](const auto& a) { return a.first > simchip::from_ms(3000); });
  expected.insert(at3, {simchip::from_ms(3000), "plant stuck pump on"});
  // Searched for only after the first insertion, which may move the vector's elements and make
  // earlier iterators invalid.
  const auto at0 = std::find_if(expected.begin(), expected.end(), [](const auto& a) { return a.first > 0; });
  expected.insert(at0, {0, "set level0 low"});
  EXPECT_EQ(actions_of(s), expected);
}

// An absolute end would be wrong for a hold repeated at another time, so it becomes a length: from
// 2 s until 12 s is 10,000,000 us, and the 500 ms after it is 500,000 us.
TEST(CaseScenario, a_hold_until_a_time_repeats_as_a_hold_as_long) {
  const CaseScenario flat = CaseScenario::from_text("2s operator hold until 12s then 500ms\n20s end\n", "t.scn");
  EXPECT_EQ(flat.hold(), "operator hold for 10000000us then 500000us");
  EXPECT_EQ(flat.first_hold_us(), 2'000'000U);
}

// ---- plant faults ------------------------------------------------------------------
TEST(PlantStuck, holds_the_actuator_whatever_its_line_and_follows_the_line_when_freed) {
  // The plant keeps two things for an actuator: the level of its line and an optional stuck level
  // that overrides it. The steps change one while the other is in force, then free the actuator to
  // see which level remains.
  sim::Plant plant;
  plant.set_actuator(sim::Actuator::pump, true, 0);
  plant.set_stuck(sim::Actuator::coarse, true, 0);
  EXPECT_TRUE(plant.flowing()) << "the coarse valve stuck open though its line is low";
  // The line goes low while the valve is stuck open: the valve stays open, but this level is what
  // it returns to when freed at 50.
  plant.set_actuator(sim::Actuator::coarse, false, 10);
  EXPECT_TRUE(plant.actuator(sim::Actuator::coarse));
  plant.set_stuck(sim::Actuator::pump, false, 20);
  plant.set_actuator(sim::Actuator::pump, true, 30);
  // The coarse valve is still stuck open here, so it is the pump alone that stops the flow,
  // although its line was just driven high.
  EXPECT_FALSE(plant.flowing()) << "the pump stuck off";
  plant.set_stuck(sim::Actuator::pump, std::nullopt, 40);
  EXPECT_TRUE(plant.actuator(sim::Actuator::pump)) << "freed, it takes the level its line has now";
  plant.set_stuck(sim::Actuator::coarse, std::nullopt, 50);
  EXPECT_FALSE(plant.actuator(sim::Actuator::coarse));
  EXPECT_FALSE(plant.stuck(sim::Actuator::coarse));
}

struct StuckLine {
  const char* line;
  sim::Actuator actuator;
  // Without a value the line frees the actuator: "plant free" reads as the same action as "plant
  // stuck", only with no level.
  std::optional<bool> level;
};
void PrintTo(const StuckLine& row, std::ostream* os) { *os << row.line; }


class PlantStuckLine : public ::testing::TestWithParam<StuckLine> {};

TEST_P(PlantStuckLine, reads_as_the_stuck_action) {
  const sim::Scenario s = sim::Scenario::parse(std::string("1s ") + GetParam().line + "\n", "s.scn");
  // Stops the test unless there is exactly one action, as the next line reads the first.
  ASSERT_EQ(s.actions.size(), 1U);
  const auto* stuck = std::get_if<sim::action::PlantStuck>(&s.actions[0].what);
  // get_if answers null when the line was read as another kind of action; the checks below
  // dereference the result.
  ASSERT_NE(stuck, nullptr);
  EXPECT_EQ(stuck->actuator, GetParam().actuator);
  // Compares optionals, so "off" (a value of false) and "free" (no value) do not pass for each
  // other.
  EXPECT_EQ(stuck->level, GetParam().level);
}

INSTANTIATE_TEST_SUITE_P(Lines, PlantStuckLine,
                         ::testing::Values(StuckLine{"plant stuck pump on", sim::Actuator::pump, true},
                                           StuckLine{"plant stuck coarse off", sim::Actuator::coarse, false},
                                           StuckLine{"plant stuck fine on", sim::Actuator::fine, true},
                                           StuckLine{"plant stuck blowout off", sim::Actuator::blowout, false},
                                           StuckLine{"plant free fine", sim::Actuator::fine, std::nullopt}));

// In turn: an actuator that cannot stick, a missing level, a level that is neither on nor off, a
// missing actuator, and a word too many after "free".
TEST(PlantStuckLine, refuses_what_cannot_stick_or_a_line_without_its_level) {
  for (const char* line : {"1s plant stuck lamp on", "1s plant stuck pump", "1s plant stuck pump maybe",
                           "1s plant free", "1s plant free pump on"}) {
    EXPECT_THROW(sim::Scenario::parse(std::string(line) + "\n", "s.scn"), sim::InputError) << line;
  }
}

}  // namespace
}  // namespace campaign

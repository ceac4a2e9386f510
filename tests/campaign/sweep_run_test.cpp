// A sweep point's run on the twin (a forked child each): the default plant
// doses as the hundred-cycle benchmark does, a lagging sensor makes the
// first fill end with an after-run whose offset the later cycles carry, and
// the plan goes to its file and back. With the board image the same points
// run on the emulated core.
#include <gtest/gtest.h>

#include <filesystem>

#include "sim/campaign/plan.h"
#include "sim/campaign/sweep_run.h"
#include "tests/campaign/sweep_scratch.h"

namespace campaign {
namespace {

Point default_point() { return Point{0, ParamValues{2, 0.5, 0.3, 0.25, 0, 0, 0, 0}, 1}; }

Point lagging_point() {
  Point p = default_point();
  p.id = 1;
  p.at[static_cast<int>(Param::lag)] = 2;  // more than the second the operator waits after 122 l
  return p;
}

std::vector<std::string> images() {
  std::vector<std::string> out = {""};
#ifdef BOARD_IMAGE
  out.push_back(BOARD_IMAGE);
#endif
  return out;
}

class SweepRun : public ::testing::TestWithParam<std::string> {};

TEST_P(SweepRun, the_default_plant_ends_each_cycle_at_122_and_the_line) {
  const PointRun run = run_point(default_point(), 122, 3, GetParam());
  EXPECT_EQ(run.error, "");
  ASSERT_EQ(run.cycles.size(), 3U);
  for (const CycleOutcome& c : run.cycles) {
    EXPECT_GE(c.final_litres, 122.3);  // as hundred_cycles.scn: 122 l, the fill pass's last flow, the line's 0.3 l
    EXPECT_LE(c.final_litres, 122.4);
    EXPECT_EQ(c.afterrun_steps, 0);
  }
}

// The firmware runs through every cycle: the offset of the first cycle's
// after-run makes the next fills stop 5 l early.
TEST_P(SweepRun, the_after_run_offset_carries_from_cycle_to_cycle) {
  const PointRun run = run_point(lagging_point(), 122, 3, GetParam());
  EXPECT_EQ(run.error, "");
  ASSERT_EQ(run.cycles.size(), 3U);
  EXPECT_EQ(run.cycles[0].afterrun_steps, 5);
  EXPECT_GT(run.cycles[0].final_litres, 122.3);
  for (std::size_t k = 1; k < 3; ++k) {
    EXPECT_EQ(run.cycles[k].afterrun_steps, 0);
    EXPECT_GT(run.cycles[k].final_litres, 117.5);  // closes at 117 l shown, then the lag's litre and the line
    EXPECT_LT(run.cycles[k].final_litres, 119);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, SweepRun, ::testing::ValuesIn(images()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param.empty() ? "native" : "image"; });

TEST(SweepRun, a_run_that_cannot_start_says_why) {
  const PointRun run = run_point(default_point(), 122, 2, "/nonexistent/dosing.elf");
  EXPECT_NE(run.error, "");
  EXPECT_TRUE(run.cycles.empty());
}

TEST(SweepPlanFile, goes_to_its_file_and_back_and_is_told_from_a_campaigns) {
  const std::string dir = scratch("sweep_plan");
  SweepPlan plan;
  plan.dir = dir;
  plan.image = "board.elf";
  plan.target = 121;
  plan.cycles = 4;
  plan.batch_size = 2;
  plan.points = {default_point(), lagging_point(), Point{2, ParamValues{5, 1, 0, 0.5, 0.1, 0.2, 0.3, 1.5}, 9}};
  plan.save();
  EXPECT_TRUE(is_sweep_plan(plan.plan_path()));
  const SweepPlan back = SweepPlan::load(plan.plan_path());
  EXPECT_EQ(back.dir, dir);
  EXPECT_EQ(back.image, "board.elf");
  EXPECT_EQ(back.target, 121);
  EXPECT_EQ(back.cycles, 4U);
  EXPECT_EQ(back.batches().count(), 2U);
  EXPECT_EQ(back.batches().items_in(1), 1U);
  ASSERT_EQ(back.points.size(), 3U);
  EXPECT_EQ(back.points[2].at, plan.points[2].at);
  EXPECT_EQ(back.points[2].noise_seed, 9U);

  Plan campaign;
  campaign.dir = dir;
  campaign.save();
  EXPECT_FALSE(is_sweep_plan(campaign.plan_path()));
  EXPECT_THROW(SweepPlan::load(campaign.plan_path()), std::runtime_error);
}

TEST(PointRunRecord, goes_to_json_and_back) {
  PointRun run;
  run.id = 7;
  run.cycles = {{122.5, 0}, {118.25, 5}};
  run.error = "x";
  const PointRun back = point_run_from_json(to_json(run));
  EXPECT_EQ(back.id, 7U);
  EXPECT_EQ(back.error, "x");
  ASSERT_EQ(back.cycles.size(), 2U);
  EXPECT_EQ(back.cycles[1].final_litres, 118.25);
  EXPECT_EQ(back.cycles[1].afterrun_steps, 5);
  EXPECT_THROW(point_run_from_json(nlohmann::json{{"id", 1}}), std::runtime_error);
}

}  // namespace
}  // namespace campaign

// Sweeps without a run: the sweep file, its grid and sample, a point's
// scenario, the accuracy classes and a point's statistics.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "sim/campaign/sweep_driver.h"
#include "sim/campaign/sweep_space.h"
#include "sim/campaign/sweep_stats.h"
#include "sim/input_error.h"
#include "sim/scenario.h"

namespace campaign {
namespace {

double at(const Point& p, Param q) { return p.at[static_cast<int>(q)]; }

// A `#` block at the top up to the first blank line becomes the description, while a `#` after a
// value is dropped as a plain comment. The range `0.25..1/4` means four evenly spaced values with
// both ends included, so the step is (1 - 0.25) / 3 = 0.25.
TEST(SweepFile, reads_lists_ranges_and_settings_with_the_description_on_top) {
  const Sweep s = Sweep::parse(
      "# What it shows.\n# Second line.\n\ncycles 12  # a comment\ntarget 121.5\ntolerance 0.5\nseed 9\n"
      "fine 0.25..1/4\ncoarse 2 3.5\nlag 0 1.5\n",
      "s.sweep");
  EXPECT_EQ(s.description, "What it shows.\nSecond line.\n");
  EXPECT_EQ(s.cycles, 12U);
  EXPECT_DOUBLE_EQ(s.target, 121.5);
  EXPECT_DOUBLE_EQ(s.tolerance, 0.5);
  EXPECT_EQ(s.seed, 9U);
  // Comparing doubles exactly works here because multiples of 0.25 have exact binary forms.
  EXPECT_EQ(s.values[static_cast<int>(Param::fine)], (std::vector<double>{0.25, 0.5, 0.75, 1}));
  EXPECT_EQ(s.values[static_cast<int>(Param::coarse)], (std::vector<double>{2, 3.5}));
  // The text lists fine before coarse, yet coarse is expected first: the order is that of the
  // parameters, not that of the file.
  EXPECT_EQ(s.swept(), (std::vector<Param>{Param::coarse, Param::fine, Param::lag}));
}

struct BadSweep {
  const char* name;
  const char* text;
  const char* message;
};

class SweepFileRefuses : public ::testing::TestWithParam<BadSweep> {};

// The whole message is compared, file name and line number included, so any rewording in the
// parser has to be repeated in the table. An exception of another type is not caught here and
// fails the test as well.
TEST_P(SweepFileRefuses, names_the_line_and_what_is_wrong) {
  try {
    Sweep::parse(GetParam().text, "bad.sweep");
    FAIL() << "accepted";
  } catch (const sim::InputError& e) {
    EXPECT_EQ(std::string(e.what()), GetParam().message);
  }
}

// Lines count from 1, so the unknown word on the second line is reported as `:2:`. The last case
// carries no line number because its rule concerns the finished list of fine flows: one 0 among
// the values is enough to refuse the whole sweep.
INSTANTIATE_TEST_SUITE_P(
    Table, SweepFileRefuses,
    ::testing::Values(
        BadSweep{"unknown_word", "cycles 3\nflow 2\n",
                 "bad.sweep:2: unknown word 'flow' (cycles, target, tolerance, seed, sample, coarse, fine, line, blowout, "
                 "close, rundown, lag, noise)"},
        BadSweep{"cycles_not_whole", "cycles 2.5\n", "bad.sweep:1: bad cycles '2.5' (a whole number)"},
        BadSweep{"no_cycles", "cycles 0\n", "bad.sweep:1: bad cycles '0' (1 to 10000)"},
        BadSweep{"target_past_the_level_lines", "target 130\n", "bad.sweep:1: bad target '130' (1 to 126)"},
        BadSweep{"negative_flow", "coarse -1\n", "bad.sweep:1: bad coarse '-1' (0 to 10000 l/s)"},
        BadSweep{"noise_past_50", "noise 60\n", "bad.sweep:1: bad noise '60' (0 to 50 %)"},
        BadSweep{"range_without_count", "lag 0..2\n", "bad.sweep:1: bad range '0..2' (FIRST..LAST/COUNT, e.g. 0.25..1/4)"},
        BadSweep{"range_backwards", "lag 2..0/3\n", "bad.sweep:1: bad range '2..0/3' (FIRST..LAST/COUNT, e.g. 0.25..1/4)"},
        BadSweep{"no_value", "close\n", "bad.sweep:1: expected: close VALUE... or close FIRST..LAST/COUNT (s)"},
        BadSweep{"no_fine_flow", "fine 0 0.5\n", "bad.sweep: the fine flow must be above 0 (every fill ends on it)"}),
    [](const ::testing::TestParamInfo<BadSweep>& info) { return std::string(info.param.name); });

// Two coarse values times three lags give six points, and the id doubles as the position in the
// grid. Point 4, for example, has coarse 5, as 4 is past the first three, and lag 1, as 4 % 3 = 1.
TEST(SweepPoints, a_grid_takes_every_combination_the_last_parameter_fastest) {
  const Sweep s = Sweep::parse("coarse 2 5\nlag 0 1 2\n", "g.sweep");
  const auto pts = points(s);
  ASSERT_EQ(pts.size(), 6U);
  for (std::size_t i = 0; i < pts.size(); ++i) {
    EXPECT_EQ(pts[i].id, i);
    EXPECT_DOUBLE_EQ(at(pts[i], Param::coarse), i < 3 ? 2 : 5);
    EXPECT_DOUBLE_EQ(at(pts[i], Param::lag), static_cast<double>(i % 3));
    EXPECT_DOUBLE_EQ(at(pts[i], Param::fine), 0.5);  // the plant's default
  }
  // Points must not share one noise sequence, or their errors would move together and look like an
  // effect of the parameters.
  EXPECT_NE(pts[0].noise_seed, pts[1].noise_seed);
}

// With `sample`, the listed values only mark the span to draw from: `fine 0.25 0.5 1` is checked
// as anything from 0.25 to 1, not as one of three values.
TEST(SweepPoints, a_sample_lies_within_each_range_and_follows_its_seed) {
  const auto sample = [](int seed) {
    return points(Sweep::parse("sample 50\nseed " + std::to_string(seed) + "\ncoarse 1 4\nfine 0.25 0.5 1\n", "r.sweep"));
  };
  const auto a = sample(3);
  ASSERT_EQ(a.size(), 50U);
  std::set<double> distinct;
  for (const Point& p : a) {
    EXPECT_GE(at(p, Param::coarse), 1);
    EXPECT_LE(at(p, Param::coarse), 4);
    EXPECT_GE(at(p, Param::fine), 0.25);
    EXPECT_LE(at(p, Param::fine), 1);
    distinct.insert(at(p, Param::coarse));
  }
  // Picking from the two listed coarse values could give at most 2 distinct results, so more than
  // 40 in 50 shows that the draws fall between them.
  EXPECT_GT(distinct.size(), 40U);
  const auto again = sample(3);
  const auto other = sample(4);
  // The three-iterator form of std::equal reads as many elements from the second list as the first
  // one has, which holds because both samples have 50 points. Only the parameter values are
  // compared, not the ids or noise seeds.
  EXPECT_TRUE(std::equal(a.begin(), a.end(), again.begin(), [](const Point& x, const Point& y) { return x.at == y.at; }));
  EXPECT_FALSE(std::equal(a.begin(), a.end(), other.begin(), [](const Point& x, const Point& y) { return x.at == y.at; }));
}

// A point's scenario is one the twin reads: the plant set at 0, one
// operator hold and one closing check a cycle, each cycle long enough for
// the slowest fill the point allows.
TEST(SweepPoints, a_points_scenario_reads_with_a_hold_and_a_check_each_cycle) {
  Point p;
  p.at = ParamValues{3, 0.4, 0.5, 0.25, 0.2, 0.1, 1.5, 2};
  const std::string text = point_scenario(p, 122, 7);
  const sim::Scenario s = sim::Scenario::parse(text, "point");
  const auto count = [&](auto pred) { return std::count_if(s.actions.begin(), s.actions.end(), pred); };
  EXPECT_EQ(count([](const sim::Action& a) { return std::holds_alternative<sim::action::Operator>(a.what); }), 7);
  EXPECT_EQ(count([](const sim::Action& a) { return std::holds_alternative<sim::action::Expect>(a.what); }), 7);
  const CycleTimes t = cycle_times(p.at);
  // Both valves together give 3 + 0.4 = 3.4 l/s for the first 95 l and the fine valve alone 0.4
  // l/s for the other 28 l, each slowed by the 2 % noise. That is about 28.5 s + 71.4 s = 99.9 s,
  // so the release has to come later than about 104.1 s.
  const double slowest_fill = 95 / (3.4 * 0.98) + 28 / (0.4 * 0.98);
  EXPECT_GT(t.release_s, slowest_fill + 1 + 2 * 1.5 + 0.2);  // the operator's second, the lag twice, the closing
  EXPECT_GE(t.length_s, t.release_s + 3 + 0.2);                // the blow-out, the longer run-on
  // The end is one second plus seven whole cycles, in microseconds. Rounding instead of truncating
  // keeps a product that falls just below a whole number from losing a microsecond.
  EXPECT_EQ(simchip::to_us(s.end), static_cast<std::uint64_t>(std::llround(1e6 + 7 * t.length_s * 1e6)));
}

AccuracyClasses builtin() { return AccuracyClasses::from_json(nlohmann::json::parse(kAccuracyClasses)); }

// Limits by nominal volume (1 l weighed as 1 kg): a percentage band and a
// band in grams, for classes X(1) and X(0.5).
struct LimitCase {
  double x, litres, per_fill, mean;
};

class ClassLimits : public ::testing::TestWithParam<LimitCase> {};

// The tolerance of 1e-9 only absorbs floating-point error. The expected limits themselves are
// exact.
TEST_P(ClassLimits, scale_the_table_by_the_class_factor) {
  const AccuracyClasses c = builtin();
  EXPECT_NEAR(c.per_fill_limit(GetParam().x, GetParam().litres), GetParam().per_fill, 1e-9);
  EXPECT_NEAR(c.mean_limit(GetParam().x, GetParam().litres), GetParam().mean, 1e-9);
}

// The first figure in each remark gives the limit per fill, and a quarter of the second gives the
// limit for the mean, both times the class factor. At 12 l and X(1) that is 0.120 and 0.150 / 4 =
// 0.0375; at 0.75 l and X(2) it is 2 x 0.012 = 0.024 and 2 x 0.015 / 4 = 0.0075.
INSTANTIATE_TEST_SUITE_P(Table, ClassLimits,
                         ::testing::Values(LimitCase{1, 122, 0.976, 0.305},     // above 15 kg: 0.8 %, 1 %
                                           LimitCase{0.5, 122, 0.488, 0.1525},
                                           LimitCase{1, 12, 0.120, 0.0375},     // 10 to 15 kg: 120 g, 150 g
                                           LimitCase{1, 5, 0.060, 0.01875},     // 1 to 10 kg: 1.2 %, 1.5 %
                                           LimitCase{2, 0.75, 0.024, 0.0075})); // 0.5 to 1 kg: 12 g, 15 g

// An empty factor means that no class in the table is wide enough, which is also the answer when
// there are no fills.
struct ReachedCase {
  const char* name;
  std::vector<double> fills;
  std::optional<double> factor;
};

class ClassReached : public ::testing::TestWithParam<ReachedCase> {};

TEST_P(ClassReached, is_the_smallest_whose_limits_every_fill_meets) {
  EXPECT_EQ(builtin().reached(GetParam().fills, 122), GetParam().factor);
}

// Two limits have to hold at once: each fill against the mean of the fills, and the mean against
// the target. Equal fills of 122.35 have no spread, but their mean is 0.35 off and misses 0.305.
// In the case of 121.4 the mean is exactly on target, and the 0.6 deviation fits the 0.976 of X(1)
// but not the 0.488 of X(0.5).
INSTANTIATE_TEST_SUITE_P(
    Table, ClassReached,
    ::testing::Values(ReachedCase{"on_target", {122, 122, 122}, 0.1},
                      ReachedCase{"bias_0_35_needs_x2", {122.35, 122.35}, 2},   // mean limit of X(1) is 0.305 l
                      ReachedCase{"bias_0_30_keeps_x1", {122.3, 122.3}, 1},
                      ReachedCase{"one_fill_off_by_0_6_from_the_mean", {121.4, 122.3, 122.3}, 1},  // mean 122
                      ReachedCase{"five_litres_short", {117, 117}, std::nullopt},
                      ReachedCase{"no_fills", {}, std::nullopt}),
    [](const ::testing::TestParamInfo<ReachedCase>& info) { return std::string(info.param.name); });

TEST(AccuracyClasses, the_built_in_table_names_its_source_and_refuses_a_table_without_bands) {
  EXPECT_NE(builtin().source().find("OIML R 61-1"), std::string::npos);
  EXPECT_NE(builtin().source().find("2004"), std::string::npos);
  EXPECT_EQ(class_name(0.5), "X(0.5)");
  EXPECT_EQ(class_name(std::nullopt), "none");
  auto j = nlohmann::json::parse(kAccuracyClasses);
  // Closing the last band at 20 kg would leave larger fills, such as the 122 l used here, without
  // a limit, so the table is refused on loading. The exceptions of the JSON library do not derive
  // from std::runtime_error, so the check has to be the loader's own.
  j["mpd"].back()["up_to_g"] = 20000;
  EXPECT_THROW(AccuracyClasses::from_json(j), std::runtime_error);
  j.erase("mpd");
  EXPECT_THROW(AccuracyClasses::from_json(j), std::runtime_error);
}

// Each cycle pairs the litres filled with the amount its after-run added to the offset. The sum of
// 600 over 5 gives the mean of 120, and the deviations 3, -2, -1, 0, 0 give squares of 14, divided
// by n - 1 = 4. The worst error, 118 against 122, is taken from the target and not from the mean.
TEST(PointStats, bias_spread_worst_settling_and_after_runs_of_a_points_cycles) {
  const std::vector<CycleOutcome> cycles = {{123, 5}, {118, 0}, {119, 0}, {120, 5}, {120, 0}};
  const PointStats s = point_stats(cycles, 122, builtin());
  EXPECT_EQ(s.cycles, 5);
  EXPECT_DOUBLE_EQ(s.mean, 120);
  EXPECT_DOUBLE_EQ(s.bias, -2);
  EXPECT_DOUBLE_EQ(s.sd, std::sqrt(14.0 / 4));
  EXPECT_DOUBLE_EQ(s.worst, 4);
  EXPECT_EQ(s.afterruns, 2);
  // Settling is the number of the last cycle that raised the offset, counted from 1; 0 means that
  // none did.
  EXPECT_EQ(s.settle_cycles, 4);
  EXPECT_EQ(s.offsets, (std::vector<int>{5, 5, 5, 10, 10}));
  EXPECT_EQ(s.final_offset, 10);
  // X(2) allows the mean only 0.61 l, too little for 2 l, while X(10) allows it 3.05 l and a
  // single fill 9.76 l.
  EXPECT_EQ(s.class_factor, 10);  // 3 l from the mean, the mean 2 l short
  const PointStats steady = point_stats({{122.1, 0}, {122.2, 0}}, 122, builtin());
  EXPECT_EQ(steady.settle_cycles, 0);
  // The mean of 122.15 is 0.15 off, just inside the 0.1525 of X(0.5).
  EXPECT_EQ(steady.class_factor, 0.5);
}

TEST(SweepTable, has_a_row_a_point_with_the_swept_parameters_and_says_which_failed) {
  Point a;
  a.at = ParamValues{2, 0.5, 0.3, 0.25, 0, 0, 0, 0};
  // The copy is taken before the id and the lag are set, so the two points differ in nothing else.
  Point b = a;
  b.id = 1;
  b.at[static_cast<int>(Param::lag)] = 1.5;
  const auto classes = builtin();
  const std::vector<PointResult> results = {point_result(a, {{122.3, 0}, {122.4, 0}}, "", 122, classes),
                                            point_result(b, {}, "did not come back", 122, classes)};
  const std::string table = sweep_table(results, {Param::lag});
  EXPECT_NE(table.find("| point | lag (s) | mean (l) |"), std::string::npos) << table;
  // Fills of 122.3 and 122.4 lie 0.05 either side of their mean, so the spread is the root of
  // 0.005, or 0.071. A settling count of 0 appears as "never raised", and the bias of 0.35 is what
  // costs the point X(1).
  EXPECT_NE(table.find("| 0 | 0 | 122.350 | +0.350 | 0.071 | 0.400 | never raised | 0 | X(2) |"), std::string::npos) << table;
  // A point with an error text gets no statistics: the message takes the place of the remaining
  // columns.
  EXPECT_NE(table.find("| 1 | 1.5 | failed: did not come back |"), std::string::npos) << table;
}

}  // namespace
}  // namespace campaign

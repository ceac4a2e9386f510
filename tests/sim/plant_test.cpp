// The plant model on its own: exact levels driven by virtual time.
#include <gtest/gtest.h>

#include "sim/plant.h"

#include <set>
#include <vector>

namespace {

using sim::Actuator;
using sim::kQuantaPerLitre;
using sim::Plant;
using sim::PlantParams;
using simchip::Ticks;

// A second has 72,000,000 ticks, which is where the tick counts below come from: at 3 l/s a litre
// takes 24,000,000 of them.
constexpr Ticks kSecond = simchip::kTicksPerSecond;

// Rates are in microlitres per second, so 2'000'000 is 2 l/s and the default blow-out 0.25 l/s.
// Delays and noise keep the defaults of PlantParams, and tests that need them set them afterwards.
PlantParams params(sim::Rate coarse, sim::Rate fine, double line_litres = 0.3, sim::Rate blowout = 250'000) {
  PlantParams p;
  p.coarse_rate = coarse;
  p.fine_rate = fine;
  // The litres are cut to whole microlitres before they are scaled to quanta, so the volume is an
  // exact integer: 0.3 l becomes 300,000 microlitres.
  p.line_volume = static_cast<sim::Volume>(line_litres * 1'000'000) * sim::kQuantaPerMicrolitre;
  p.blowout_rate = blowout;
  return p;
}

// Actuators switched on at 0, the level after a time.
struct FlowCase {
  const char* name;
  bool pump, coarse, fine;
  Ticks after;
  double litres;
};

class PlantFlow : public ::testing::TestWithParam<FlowCase> {};

TEST_P(PlantFlow, fills_at_the_rates_of_the_open_valves) {
  const FlowCase& c = GetParam();
  Plant plant(params(2'000'000, 500'000));
  plant.set_actuator(Actuator::pump, c.pump, 0);
  plant.set_actuator(Actuator::coarse, c.coarse, 0);
  plant.set_actuator(Actuator::fine, c.fine, 0);
  plant.advance(c.after);
  EXPECT_EQ(plant.level(), static_cast<sim::Volume>(c.litres * 1'000'000) * sim::kQuantaPerMicrolitre);
  // The tank starts empty and is never emptied here, so what was delivered and what is in it must
  // agree.
  EXPECT_EQ(plant.delivered(), sim::TotalVolume(plant.level()));
}

// Flow needs the pump and at least one valve, and open valves add up: 2 and 0.5 l/s give 25 l in
// 10 s and 0.625 l in a quarter of a second.
INSTANTIATE_TEST_SUITE_P(
    Table, PlantFlow,
    ::testing::Values(FlowCase{"both_valves", true, true, true, 10 * kSecond, 25.0},
                      FlowCase{"coarse_only", true, true, false, 10 * kSecond, 20.0},
                      FlowCase{"fine_only", true, false, true, 10 * kSecond, 5.0},
                      FlowCase{"pump_alone_moves_nothing", true, false, false, 10 * kSecond, 0.0},
                      FlowCase{"valves_without_pump_move_nothing", false, true, true, 10 * kSecond, 0.0},
                      FlowCase{"quarter_second", true, true, true, kSecond / 4, 0.625}),
    [](const ::testing::TestParamInfo<FlowCase>& info) { return std::string(info.param.name); });

// A microlitre has as many quanta as a second has ticks, so a rate in microlitres per second is
// also the number of quanta per tick. That keeps the level an integer with no rounding, however
// the time is divided into steps.
TEST(Plant, one_tick_of_flow_adds_exactly_the_rate_in_quanta) {
  Plant plant(params(0, 500'000));
  plant.set_actuator(Actuator::pump, true, 0);
  plant.set_actuator(Actuator::fine, true, 0);
  plant.advance(1);
  EXPECT_EQ(plant.level(), 500'000);
}

// Reading (whole litres, saturated) for a level.
struct ReadingCase {
  double litres;
  int reading;
};

class PlantReading : public ::testing::TestWithParam<ReadingCase> {};

// The plant is built at the wanted level, so no flow is involved. The reading cuts off fractions,
// 94.5 giving 94, and stops at 127, so 128 and 300 look the same as 127.
TEST_P(PlantReading, is_whole_litres_saturated_at_127) {
  Plant plant(params(0, 0), static_cast<sim::Volume>(GetParam().litres * 1'000'000) * sim::kQuantaPerMicrolitre);
  EXPECT_EQ(plant.reading(), GetParam().reading);
}

INSTANTIATE_TEST_SUITE_P(Table, PlantReading,
                         ::testing::Values(ReadingCase{0, 0}, ReadingCase{0.999999, 0}, ReadingCase{1, 1},
                                           ReadingCase{94.5, 94}, ReadingCase{127, 127}, ReadingCase{127.9, 127},
                                           ReadingCase{128, 127}, ReadingCase{300, 127}));

TEST(Plant, next_change_is_the_exact_tick_of_the_next_whole_litre) {
  Plant plant(params(2'000'000, 0));  // 2 l/s: a litre every half second
  plant.set_actuator(Actuator::pump, true, 0);
  plant.set_actuator(Actuator::coarse, true, 0);
  // The result is an instant counted from the start of the run, not a delay: after the crossing at
  // half a second it moves on to one second.
  EXPECT_EQ(plant.next_change(), kSecond / 2);
  // One tick before the crossing the reading must still be the old one, which proves that the
  // predicted tick is neither early nor late.
  plant.advance(kSecond / 2 - 1);
  EXPECT_EQ(plant.reading(), 0);
  plant.advance(kSecond / 2);
  EXPECT_EQ(plant.reading(), 1);
  EXPECT_EQ(plant.next_change(), kSecond);
}

TEST(Plant, a_rate_that_does_not_divide_rounds_the_crossing_up) {
  Plant plant(params(3'000'000, 0));  // 3 l/s: a litre every 24'000'000 ticks exactly
  plant.set_actuator(Actuator::pump, true, 0);
  plant.set_actuator(Actuator::coarse, true, 0);
  EXPECT_EQ(plant.next_change(), 24'000'000u);
  Plant odd(params(7'000'000, 0));  // 7 l/s: 72e6 / 7 ticks is not whole
  odd.set_actuator(Actuator::pump, true, 0);
  odd.set_actuator(Actuator::coarse, true, 0);
  const Ticks t = odd.next_change();
  // 72,000,000 / 7 is about 10,285,714.3. Rounded down, the plant would be looked at one tick too
  // early, with the reading still 0 at the promised change.
  EXPECT_EQ(t, 10'285'715u);
  odd.advance(t - 1);
  EXPECT_EQ(odd.reading(), 0);
  odd.advance(t);
  EXPECT_EQ(odd.reading(), 1);
}

TEST(Plant, nothing_flowing_means_no_next_change) {
  Plant plant(params(2'000'000, 500'000));
  EXPECT_EQ(plant.next_change(), simchip::kNever);
  plant.set_actuator(Actuator::pump, true, 0);
  // The pump alone moves nothing, so there is still no change to wait for.
  EXPECT_EQ(plant.next_change(), simchip::kNever);
}

// The tank goes on filling, but the reading is already at its top value and cannot change. Without
// this rule a run would be woken at every further litre for nothing.
TEST(Plant, saturated_reading_schedules_nothing_more) {
  Plant plant(params(2'000'000, 0), 127 * kQuantaPerLitre);
  plant.set_actuator(Actuator::pump, true, 0);
  plant.set_actuator(Actuator::coarse, true, 0);
  EXPECT_EQ(plant.next_change(), simchip::kNever);
}

TEST(Plant, blow_out_moves_the_line_content_into_the_tank_and_stops) {
  Plant plant(params(2'000'000, 0, 0.5, 250'000));  // 0.5 l in the line, blown at 0.25 l/s
  plant.set_actuator(Actuator::pump, true, 0);
  plant.set_actuator(Actuator::coarse, true, 0);
  // set_actuator first brings the plant to the given time under the old settings and then
  // switches. The 2 l pumped in the first second are therefore counted without a call to advance.
  plant.set_actuator(Actuator::coarse, false, kSecond);  // 2 l in the tank
  plant.set_actuator(Actuator::pump, false, kSecond);
  EXPECT_EQ(plant.line_content(), kQuantaPerLitre / 2);
  plant.set_actuator(Actuator::blowout, true, 2 * kSecond);
  // The next whole litre is out of reach with only 0.5 l in the line, so the change reported is
  // the line running empty: 0.5 l at 0.25 l/s takes 2 s from the opening at 2 s.
  EXPECT_EQ(plant.next_change(), 4 * kSecond);  // the line is empty after 2 s
  plant.advance(3 * kSecond);
  EXPECT_EQ(plant.level(), 2 * kQuantaPerLitre + kQuantaPerLitre / 4);
  // Far past the emptying the tank has gained the line's 0.5 l and no more, though the blow-out
  // valve is still open.
  plant.advance(10 * kSecond);
  EXPECT_EQ(plant.level(), 2 * kQuantaPerLitre + kQuantaPerLitre / 2);
  EXPECT_EQ(plant.line_content(), 0);
  EXPECT_EQ(plant.next_change(), simchip::kNever);
}

// The line starts empty and is filled only by pumping. If it counted as full from the start, its
// 0.3 l would appear in the tank.
TEST(Plant, blow_out_of_an_unused_line_moves_nothing) {
  Plant plant(params(2'000'000, 0));
  plant.set_actuator(Actuator::blowout, true, 0);
  plant.advance(10 * kSecond);
  EXPECT_EQ(plant.level(), 0);
}

TEST(Plant, time_to_reach_a_target_is_exact) {
  Plant plant(params(2'000'000, 500'000));
  plant.set_actuator(Actuator::pump, true, 0);
  plant.set_actuator(Actuator::coarse, true, 0);
  plant.set_actuator(Actuator::fine, true, 0);
  EXPECT_EQ(plant.time_to_reach(50 * kQuantaPerLitre), 20 * kSecond);  // 2.5 l/s
  // A target at or below the present level is already reached and takes no time.
  EXPECT_EQ(plant.time_to_reach(0), 0u);
  plant.set_actuator(Actuator::pump, false, 0);
  EXPECT_EQ(plant.time_to_reach(50 * kQuantaPerLitre), simchip::kNever);
}

struct RefusedCase {
  const char* name;
  PlantParams params;
};

class PlantRefuses : public ::testing::TestWithParam<RefusedCase> {};

// The constructor and set_params take parameters separately, so both must check them. The second
// plant starts with valid defaults, so the throw can only come from the new values.
TEST_P(PlantRefuses, parameters_outside_0_to_10000) {
  EXPECT_THROW(Plant{GetParam().params}, std::invalid_argument);
  Plant plant;
  EXPECT_THROW(plant.set_params(GetParam().params, 0), std::invalid_argument);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PlantRefuses,
    ::testing::Values(RefusedCase{"negative_rate", params(2'000'000, -1)},
                      RefusedCase{"rate_past_10000_l_per_s", params(sim::kMaxRate + 1, 0)},
                      RefusedCase{"blowout_past_10000_l_per_s", params(0, 0, 0.3, sim::kMaxRate + 1)},
                      RefusedCase{"negative_line", params(0, 0, -0.1)},
                      RefusedCase{"line_past_10000_l", params(0, 0, 10'000.000001)}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

TEST(Plant, levels_outside_0_to_10000_are_refused) {
  Plant plant;
  EXPECT_THROW(plant.set_level(-1, 0), std::invalid_argument);
  EXPECT_THROW(plant.set_level(sim::kMaxSetVolume + 1, 0), std::invalid_argument);
  // The extra parentheses are needed: the comma inside the braces would otherwise split the
  // macro's argument in two.
  EXPECT_THROW((Plant{PlantParams{}, sim::kMaxSetVolume + 1}), std::invalid_argument);
}

// At the highest rates the tank fills to its capacity in 5 s; emptied and
// filled again, the count of what was delivered passes what a signed 64-bit
// count of quanta holds (9.2e18; 100,000 l are 7.2e18).
TEST(Plant, delivered_liquid_is_counted_past_a_64_bit_count_of_quanta) {
  // Two valves at 10,000 l/s each give 20,000 l/s, which is 100,000 l in 5 s, exactly the tank's
  // capacity.
  Plant plant(params(sim::kMaxRate, sim::kMaxRate));
  plant.set_actuator(Actuator::pump, true, 0);
  plant.set_actuator(Actuator::coarse, true, 0);
  plant.set_actuator(Actuator::fine, true, 0);
  // Three fills are 300,000 l or 2.16e19 quanta, more than twice what a signed 64-bit count holds.
  constexpr int kFills = 3;
  for (int fill = 1; fill <= kFills; ++fill) {
    plant.advance(fill * 5 * kSecond);
    EXPECT_EQ(plant.level(), sim::kTankCapacity);
    // Emptying the tank must not lower the delivered total, which keeps growing over all fills.
    plant.set_level(0, fill * 5 * kSecond);
  }
  EXPECT_EQ(plant.delivered().litres, kFills * 100'000);
  // The total is held as whole litres and a rest below a litre, so a rest of 0 shows that nothing
  // was lost or gained by rounding.
  EXPECT_EQ(plant.delivered().rest, 0);
  EXPECT_DOUBLE_EQ(sim::to_litres(plant.delivered()), kFills * 100'000.0);
}

// ---- closing time, run-down, sensor lag, flow noise ----------------------------------

sim::Volume micro_litres(std::int64_t ul) { return ul * sim::kQuantaPerMicrolitre; }

// The fine valve (0.5 l/s) and the pump on at 0; at 10 s the lines named go
// low; the level at 20 s.
struct RunOnCase {
  const char* name;
  Ticks close, rundown;
  bool pump_off, valve_off;
  std::int64_t microlitres;
};

class PlantRunOn : public ::testing::TestWithParam<RunOnCase> {};

// The flow keeps its full rate until the valve has closed or the pump has run down, whichever
// comes first; it does not fade. Reading at 20 s leaves 10 s after the switch, longer than any
// delay in the table.
TEST_P(PlantRunOn, passes_the_flow_until_valve_and_pump_have_stopped) {
  const RunOnCase& c = GetParam();
  PlantParams p = params(0, 500'000);
  p.close_time = c.close;
  p.rundown_time = c.rundown;
  Plant plant(p);
  plant.set_actuator(Actuator::pump, true, 0);
  plant.set_actuator(Actuator::fine, true, 0);
  if (c.pump_off) plant.set_actuator(Actuator::pump, false, 10 * kSecond);
  if (c.valve_off) plant.set_actuator(Actuator::fine, false, 10 * kSecond);
  plant.advance(20 * kSecond);
  EXPECT_EQ(plant.level(), micro_litres(c.microlitres));
  EXPECT_EQ(plant.delivered(), sim::TotalVolume(plant.level()));
  EXPECT_FALSE(plant.flowing());
}

// Ten seconds at 0.5 l/s give 5 l, and the run-on adds 0.5 l for each further second: 0.4 s adds
// 0.2 l. When both stop, the shorter delay counts, so 2 s of closing with 0.5 s of run-down adds
// 0.25 l.
INSTANTIATE_TEST_SUITE_P(
    Table, PlantRunOn,
    ::testing::Values(RunOnCase{"valve_closes_at_once", 0, 0, false, true, 5'000'000},
                      RunOnCase{"valve_closes_in_400ms", kSecond * 2 / 5, 0, false, true, 5'200'000},
                      RunOnCase{"pump_runs_down_1s", 0, kSecond, true, false, 5'500'000},
                      RunOnCase{"both_stop_the_shorter_counts", kSecond * 2 / 5, kSecond, true, true, 5'200'000},
                      RunOnCase{"both_stop_the_run_down_shorter", 2 * kSecond, kSecond / 2, true, true, 5'250'000}),
    [](const ::testing::TestParamInfo<RunOnCase>& info) { return std::string(info.param.name); });

TEST(Plant, a_closing_valve_changes_the_flow_by_itself_when_it_has_closed) {
  PlantParams p = params(0, 500'000, 0.3);
  p.close_time = kSecond;
  Plant plant(p);
  plant.set_actuator(Actuator::pump, true, 0);
  plant.set_actuator(Actuator::fine, true, 0);
  plant.set_actuator(Actuator::blowout, true, 0);
  plant.set_actuator(Actuator::fine, false, kSecond / 10);
  // By 1.1 s only 0.55 l has flowed, so no whole litre comes first. The change is the valve
  // finishing its closing, which must be announced because it alters the flow without any further
  // call.
  EXPECT_EQ(plant.next_change(), kSecond / 10 + kSecond);
  plant.advance(kSecond / 10 + kSecond);
  EXPECT_FALSE(plant.flowing());
  EXPECT_EQ(plant.inflow(), 250'000);  // the blow-out starts once the flow stopped
}

// With a lag the level lines show the tank as it was: the reading follows
// the level `lag` later, also when the tank is emptied at once.
TEST(Plant, the_reading_follows_the_tank_after_the_sensor_lag) {
  PlantParams p = params(1'000'000, 0);
  p.sensor_lag = 2 * kSecond;
  Plant plant(p);
  plant.set_actuator(Actuator::pump, true, 0);
  plant.set_actuator(Actuator::coarse, true, 0);
  EXPECT_EQ(plant.next_change(), 3 * kSecond);  // 1 l reached at 1 s, shown at 3 s
  plant.advance(3 * kSecond - 1);
  EXPECT_EQ(plant.reading(), 0);
  plant.advance(3 * kSecond);
  EXPECT_EQ(plant.reading(), 1);
  plant.set_actuator(Actuator::coarse, false, 10 * kSecond);
  plant.set_level(0, 10 * kSecond);
  // At 10 s the lines still show the tank of 8 s, which held 8 l, although it has just been
  // emptied.
  EXPECT_EQ(plant.reading(), 8);
  plant.advance(12 * kSecond - 1);
  // One tick before 12 s the lines show the tank one tick before it was emptied, just short of 10
  // l, hence 9. The sudden drop is kept waiting for the lag like any other change.
  EXPECT_EQ(plant.reading(), 9);
  EXPECT_EQ(plant.next_change(), 12 * kSecond);
  plant.advance(12 * kSecond);
  EXPECT_EQ(plant.reading(), 0);
  EXPECT_EQ(plant.next_change(), simchip::kNever);
}

// A controller that closes the fine valve as soon as the lines show 122 l:
// the tank ends at 122 l plus the in-flight volume (the line not blown out).
TEST(Plant, the_in_flight_volume_is_what_comes_after_the_threshold_is_shown) {
  // The line volume is 0, so the blow-out has nothing to add and only the lag and the closing time
  // count.
  PlantParams p = params(0, 500'000, 0.0);
  p.sensor_lag = kSecond * 3 / 2;
  p.close_time = kSecond / 5;
  Plant plant(p, 120 * kQuantaPerLitre);
  plant.set_actuator(Actuator::pump, true, 0);
  plant.set_actuator(Actuator::fine, true, 0);
  while (plant.reading() < 122) plant.advance(plant.next_change());
  // The tank passed 122 l at 4 s but the lines show it at 5.5 s, when 122.75 l are in it. The
  // valve then passes flow for 0.2 s more and the tank ends at 122.85 l.
  plant.set_actuator(Actuator::fine, false, plant.now());
  plant.advance(plant.now() + 10 * kSecond);
  EXPECT_EQ(plant.level(), 122 * kQuantaPerLitre + sim::in_flight_volume(p, p.fine_rate));
  // The lag of 1.5 s and the closing time of 0.2 s make 1.7 s at 0.5 l/s, which is 0.85 l.
  EXPECT_EQ(sim::in_flight_volume(p, p.fine_rate), micro_litres(850'000));
}

TEST(Plant, flow_noise_draws_each_opening_within_its_bounds_from_its_seed) {
  const auto fills = [](std::uint64_t seed) {
    PlantParams p = params(0, 500'000);
    p.noise = 10'000'000;  // 10 %
    p.noise_seed = seed;
    Plant plant(p);
    plant.set_actuator(Actuator::pump, true, 0);
    std::vector<sim::Rate> rates;
    for (int i = 0; i < 20; ++i) {
      // Every opening draws a new rate, so the valve is closed after a second and opened again at
      // that same instant. The rate is read while it is open, before the closing.
      plant.set_actuator(Actuator::fine, true, plant.now());
      rates.push_back(plant.inflow());
      plant.set_actuator(Actuator::fine, false, plant.now() + kSecond);
    }
    return rates;
  };
  const auto rates = fills(7);
  for (const sim::Rate r : rates) {
    EXPECT_GE(r, 450'000);
    EXPECT_LE(r, 550'000);
  }
  // Twenty draws may repeat by chance, so a few equal rates are allowed, but a single rate drawn
  // once and kept would fail.
  EXPECT_GT(std::set<sim::Rate>(rates.begin(), rates.end()).size(), 15U);
  // The same seed must give the same rates in the same order, so that a noisy run can be repeated.
  EXPECT_EQ(fills(7), rates);
  EXPECT_NE(fills(8), rates);
}

TEST(Plant, delays_past_1000_s_and_noise_past_50_percent_are_refused) {
  // The unary plus turns each lambda into a plain function pointer. Without it every lambda would
  // have its own type and the list could not be formed.
  for (const auto change : {+[](PlantParams& p) { p.close_time = sim::kMaxPlantDelay + 1; },
                            +[](PlantParams& p) { p.rundown_time = sim::kMaxPlantDelay + 1; },
                            +[](PlantParams& p) { p.sensor_lag = sim::kMaxPlantDelay + 1; },
                            +[](PlantParams& p) { p.noise = sim::kMaxNoise + 1; },
                            +[](PlantParams& p) { p.noise = -1; }}) {
    // Fresh defaults for each change leave one field at fault, so each limit is tested alone.
    PlantParams p;
    change(p);
    EXPECT_THROW((Plant{p}), std::invalid_argument);
  }
}

}  // namespace

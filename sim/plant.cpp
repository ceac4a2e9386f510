/*
 * Simulates a tank filled through a pump, two valves and a line that can be blown empty, in whole
 * quanta and ticks. Calls that change something first advance the plant to their time under the
 * old settings, in stretches of constant rate, and only then apply the new ones. With a sensor
 * lag, past levels are kept as segments of constant rate, and the reading is looked up in them.
 * The predictions of the next change use the same rates and leave the state alone.
 */
#include "sim/plant.h"

#include <algorithm>
#include <stdexcept>

namespace sim {

namespace {

// Ticks until `amount` has moved at `rate` quanta per tick, rounded up.
Ticks ticks_for(Volume amount, Rate rate) {
  // Past this line the rate must be above 0, as it is the divisor. 10 quanta at 3 per tick take
  // (10 + 2) / 3 = 4 ticks.
  if (amount <= 0) return 0;
  return static_cast<Ticks>((amount + rate - 1) / rate);
}

}  // namespace

namespace {

// `level` after `step` ticks of inflow at `rate`, spilling over at the
// tank's capacity (also when the product or the sum would overflow).
Volume filled(Volume level, Rate rate, Ticks step) {
  Volume added = 0;
  Volume sum = 0;
  if (__builtin_mul_overflow(rate, static_cast<Volume>(step), &added) ||
      __builtin_add_overflow(level, added, &sum) || sum > kTankCapacity) {
    return kTankCapacity;
  }
  return sum;
}

}  // namespace

namespace {

void check_params(const PlantParams& p) {
  for (const Rate rate : {p.coarse_rate, p.fine_rate, p.blowout_rate}) {
    if (rate < 0 || rate > kMaxRate) throw std::invalid_argument("plant rates must be 0..10000 l/s");
  }
  if (p.line_volume < 0 || p.line_volume > kMaxSetVolume) {
    throw std::invalid_argument("the line volume must be 0..10000 l");
  }
  for (const Ticks t : {p.close_time, p.rundown_time, p.sensor_lag}) {
    if (t > kMaxPlantDelay) throw std::invalid_argument("closing, run-down and lag times must be 0..1000 s");
  }
  if (p.noise < 0 || p.noise > kMaxNoise) throw std::invalid_argument("the flow noise must be 0..50 %");
}

// Whole litres as the level lines show them.
int whole_litres(Volume v) { return static_cast<int>(std::min<Volume>(v / kQuantaPerLitre, kMaxReading)); }

constexpr std::int64_t kUnitPpm = 1'000'000;

void check_level(Volume level) {
  if (level < 0 || level > kMaxSetVolume) throw std::invalid_argument("the tank level must be 0..10000 l");
}

}  // namespace

// Adds the flow during the sensor's lag and the valve's closing to what the line holds: at 5
// quanta per tick, a lag of 100, a closing time of 20 and a line of 300 this gives 5 * 120 + 300 =
// 900.
Volume in_flight_volume(const PlantParams& p, Rate rate) {
  Volume flow = 0;
  Volume sum = 0;
  if (__builtin_mul_overflow(rate, static_cast<Volume>(p.sensor_lag + p.close_time), &flow) ||
      __builtin_add_overflow(flow, p.line_volume, &sum)) {
    return kTankCapacity;
  }
  return sum;
}

Plant::Plant(PlantParams params, Volume level) : params_(params), level_(level) {
  check_params(params);
  check_level(level);
  noise_state_ = params_.noise_seed;
  note_level();
}

bool Plant::acting(Actuator a) const {
  const int i = static_cast<int>(a);
  // A switched-off actuator goes on acting up to its end tick but no longer at it.
  return actuators_[i] || now_ < acts_until_[i];
}

Rate Plant::valve_rate(Actuator valve) const {
  const Rate rate = valve == Actuator::coarse ? params_.coarse_rate : params_.fine_rate;
  const std::int64_t ppm = rate_ppm_[static_cast<int>(valve)];
  return ppm == kUnitPpm ? rate : rate * ppm / kUnitPpm;
}

bool Plant::flowing() const {
  return acting(Actuator::pump) && (acting(Actuator::coarse) || acting(Actuator::fine));
}

std::int64_t Plant::draw_noise() {
  const std::int64_t half = params_.noise / 100;  // ppm
  // Returning early leaves noise_state_ as it is, so openings without noise use up no draws.
  if (half == 0) return kUnitPpm;
  // splitmix64: the same seed gives the same draws on every platform.
  std::uint64_t z = (noise_state_ += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  z ^= z >> 31;
  // A noise setting of 250 gives half = 2 and a span of 5, so results run from 999,998 to
  // 1,000,002.
  const auto span = static_cast<std::uint64_t>(2 * half + 1);
  return kUnitPpm + static_cast<std::int64_t>(z % span) - half;
}

// Runs after the actuator has changed; the two flags describe it before the change and so reveal a
// switch-off or a fresh start.
void Plant::acted(Actuator a, bool was_acting, bool was_on) {
  const int i = static_cast<int>(a);
  if (was_on && !actuators_[i]) {
    const Ticks run_on = a == Actuator::pump ? params_.rundown_time
                         : (a == Actuator::coarse || a == Actuator::fine) ? params_.close_time
                                                                          : 0;
    acts_until_[i] = now_ + run_on;
  }
  // One draw lasts for a whole opening: a valve switched on again while still closing never
  // stopped acting and keeps its rate.
  if (!was_acting && acting(a) && (a == Actuator::coarse || a == Actuator::fine)) rate_ppm_[i] = draw_noise();
  if (flowing()) line_ = params_.line_volume;
  note_level();
}

Ticks Plant::next_run_on_end() const {
  Ticks next = kNever;
  for (int i = 0; i < kActuatorCount; ++i) {
    if (!actuators_[i] && acts_until_[i] > now_) next = std::min(next, acts_until_[i]);
  }
  return next;
}

void Plant::note_level() {
  if (params_.sensor_lag == 0) return;
  const Rate rate = inflow();
  if (!history_.empty()) {
    const Segment& last = history_.back();
    // The last segment still predicts the present level, so another would add nothing.
    if (last.rate == rate && filled(last.level, last.rate, now_ - last.t) == level_) return;
  }
  history_.push_back(Segment{now_, level_, rate});
  // Only the newest segment starting at or before now_ - lag is needed from the past. At tick 250
  // with a lag of 100, segments from 50, 140 and 200 shrink to 140 and 200.
  const Ticks lag = params_.sensor_lag;
  while (history_.size() >= 2 && now_ >= lag && history_[1].t <= now_ - lag) history_.pop_front();
}

Volume Plant::level_at(Ticks t) const {
  if (history_.empty()) return level_;
  // Searching from the newest end lets the later of two segments with the same start win, as after
  // two level changes in one tick.
  for (auto e = history_.rbegin(); e != history_.rend(); ++e) {
    if (e->t <= t) return filled(e->level, e->rate, t - e->t);
  }
  return history_.front().level;
}

Ticks Plant::next_lagged_change() const {
  const Ticks lag = params_.sensor_lag;
  const Ticks from = now_ >= lag ? now_ - lag : 0;
  const int shown = whole_litres(level_at(from));
  Ticks first = kNever;
  // The first instant from `from` on at which a stretch of constant rate
  // shows another whole litre: at its start (a level set at once) or when
  // it crosses the next litre.
  const auto consider = [&](const Segment& e, Ticks end) {
    const Ticks start = std::max(e.t, from);
    // A segment replaced within the same tick has no length and was never shown.
    if (start >= end) return;
    const Volume v = filled(e.level, e.rate, start - e.t);
    if (whole_litres(v) != shown) {
      first = std::min(first, start);
      return;
    }
    if (e.rate <= 0 || whole_litres(v) >= kMaxReading) return;
    // Supposing 1,000 quanta to the litre, a level of 2,300 at rate 200 lacks 700 to the next
    // litre and takes 4 ticks.
    const Ticks t = start + ticks_for((v / kQuantaPerLitre + 1) * kQuantaPerLitre - v, e.rate);
    // A crossing at `end` itself belongs to the next segment, which is examined on its own.
    if (t < end) first = std::min(first, t);
  };
  for (std::size_t k = 0; k < history_.size(); ++k) consider(history_[k], k + 1 < history_.size() ? history_[k + 1].t : now_);
  consider(Segment{now_, level_, inflow()}, kNever);
  if (first == kNever) return kNever;
  // What happened at `first` shows one lag later. The answer is at least a tick ahead, so time
  // always moves on.
  return std::max(first + lag, now_ + 1);
}

Rate Plant::blowing_rate() const {
  if (flowing() || !actuator(Actuator::blowout) || line_ <= 0) return 0;
  return params_.blowout_rate;
}

Rate Plant::inflow() const {
  if (flowing()) {
    // In this mode passing time adds no liquid; fill_pass() does.
    if (per_pass_) return 0;
    return (acting(Actuator::coarse) ? valve_rate(Actuator::coarse) : 0) +
           (acting(Actuator::fine) ? valve_rate(Actuator::fine) : 0);
  }
  return blowing_rate();
}

int Plant::reading() const {
  if (params_.sensor_lag == 0) return whole_litres(level_);
  return whole_litres(level_at(now_ >= params_.sensor_lag ? now_ - params_.sensor_lag : 0));
}

// Each step ends where a rate may change, when the line runs empty or a run-on ends, so the rates
// hold throughout the step.
void Plant::run_to(Ticks at) {
  while (now_ < at) {
    Ticks step = at - now_;
    const Rate blow = blowing_rate();
    if (blow > 0) step = std::min(step, ticks_for(line_, blow));
    if (const Ticks end = next_run_on_end(); end != kNever) step = std::min(step, end - now_);
    note_level();
    if (flowing()) {
      const Volume before = level_;
      level_ = filled(level_, inflow(), step);
      // Only what stayed in the tank counts as delivered, not what spilled over.
      delivered_.add(level_ - before);
      line_ = params_.line_volume;  // the line stays full while liquid moves through it
    } else if (blow > 0) {
      // The step to empty the line is rounded up and can overshoot: 10 quanta at 3 per tick take 4
      // ticks, which would move 12.
      const Volume moved = std::min<Volume>(line_, blow * static_cast<Volume>(step));
      level_ += moved;
      delivered_.add(moved);
      line_ -= moved;
    }
    now_ += step;
  }
}

void Plant::advance(Ticks at) {
  if (at > now_) run_to(at);
}

void Plant::set_actuator(Actuator a, bool on, Ticks at) {
  advance(at);
  const int i = static_cast<int>(a);
  const bool was_acting = acting(a);
  const bool was_on = actuators_[i];
  // The commanded level is remembered even while the actuator is stuck, so set_stuck() can return
  // to it when the fault ends.
  lines_[i] = on;
  actuators_[i] = stuck_[i].value_or(on);
  acted(a, was_acting, was_on);
}

void Plant::set_stuck(Actuator a, std::optional<bool> level, Ticks at) {
  advance(at);
  const int i = static_cast<int>(a);
  const bool was_acting = acting(a);
  const bool was_on = actuators_[i];
  stuck_[i] = level;
  actuators_[i] = level.value_or(lines_[i]);
  acted(a, was_acting, was_on);
}

void Plant::set_params(const PlantParams& params, Ticks at) {
  // Checking before anything moves means that rejected parameters leave the plant untouched.
  check_params(params);
  advance(at);
  // An unchanged seed carries on the sequence of draws instead of starting it over.
  if (params.noise_seed != params_.noise_seed) noise_state_ = params.noise_seed;
  if (params.sensor_lag == 0 || params_.sensor_lag == 0) history_.clear();
  params_ = params;
  if (flowing()) line_ = params_.line_volume;
  note_level();
}

void Plant::set_level(Volume level, Ticks at) {
  check_level(level);
  advance(at);
  level_ = level;
  note_level();
}

void Plant::set_per_pass(bool on, Ticks at) {
  advance(at);
  per_pass_ = on;
  note_level();
}

void Plant::fill_pass(Ticks at) {
  advance(at);
  if (!per_pass_ || !flowing()) return;
  const Rate micro = (acting(Actuator::coarse) ? valve_rate(Actuator::coarse) : 0) +
                     (acting(Actuator::fine) ? valve_rate(Actuator::fine) : 0);
  const Volume before = level_;
  // Here the valves' rates count as microlitres per call, not as quanta per tick.
  level_ = std::min(level_ + micro * kQuantaPerMicrolitre, kTankCapacity);
  delivered_.add(level_ - before);
  note_level();
}

Ticks Plant::time_to_reach(Volume target) const {
  if (level_ >= target) return now_;
  Ticks t = now_;
  Volume level = level_;
  Volume line = line_;
  // Flowing: one constant rate. Blowing: only until the line is empty.
  if (flowing()) {
    const Rate rate = inflow();
    if (rate <= 0) return kNever;
    return t + ticks_for(target - level, rate);
  }
  const Rate blow = blowing_rate();
  if (blow <= 0) return kNever;
  // Blowing can add no more than the line still holds, so a higher target is never reached this
  // way.
  if (level + line < target) return kNever;
  return t + ticks_for(target - level, blow);
}

Ticks Plant::next_change() const {
  Ticks next = kNever;
  const Rate blow = blowing_rate();
  if (blow > 0) next = now_ + std::max<Ticks>(1, ticks_for(line_, blow));
  next = std::min(next, next_run_on_end());
  if (params_.sensor_lag > 0) return std::min(next, next_lagged_change());
  if (reading() < kMaxReading && inflow() > 0) {
    // A level exactly on a litre aims for the one after it: at 3 litres the boundary is 4.
    const Volume boundary = (level_ / kQuantaPerLitre + 1) * kQuantaPerLitre;
    const Ticks t = time_to_reach(boundary);
    if (t != kNever) next = std::min(next, std::max(t, now_ + 1));
  }
  return next;
}

void Plant::digest(simchip::StateHash& hash) const {
  for (const std::int64_t v : {params_.coarse_rate, params_.fine_rate, params_.line_volume, params_.blowout_rate, level_, line_,
                               delivered_.litres, delivered_.rest}) {
    hash.value(v);
  }
  hash.value(now_);
  for (int a = 0; a < kActuatorCount; ++a) {
    hash.value(actuators_[a]);
    hash.value(lines_[a]);
    // A free actuator and one stuck off both hash false as their value, so this flag is what tells
    // them apart.
    hash.value(stuck_[a].has_value());
    hash.value(stuck_[a].value_or(false));
  }
  hash.value(per_pass_);
  for (const Ticks v : {params_.close_time, params_.rundown_time, params_.sensor_lag}) hash.value(v);
  hash.value(params_.noise);
  hash.value(params_.noise_seed);
  hash.value(noise_state_);
  for (int a = 0; a < kActuatorCount; ++a) {
    hash.value(acts_until_[a]);
    hash.value(rate_ppm_[a]);
  }
  hash.value(history_.size());
  for (const Segment& s : history_) {
    hash.value(s.t);
    hash.value(s.level);
    hash.value(s.rate);
  }
}

}  // namespace sim

#include "sim/plant.h"

#include <algorithm>
#include <stdexcept>

namespace sim {

namespace {

// Ticks until `amount` has moved at `rate` quanta per tick, rounded up.
Ticks ticks_for(Volume amount, Rate rate) {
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
}

void check_level(Volume level) {
  if (level < 0 || level > kMaxSetVolume) throw std::invalid_argument("the tank level must be 0..10000 l");
}

}  // namespace

Plant::Plant(PlantParams params, Volume level) : params_(params), level_(level) {
  check_params(params);
  check_level(level);
}

bool Plant::flowing() const {
  return actuator(Actuator::pump) && (actuator(Actuator::coarse) || actuator(Actuator::fine));
}

Rate Plant::blowing_rate() const {
  if (flowing() || !actuator(Actuator::blowout) || line_ <= 0) return 0;
  return params_.blowout_rate;
}

Rate Plant::inflow() const {
  if (flowing()) {
    if (per_pass_) return 0;
    return (actuator(Actuator::coarse) ? params_.coarse_rate : 0) + (actuator(Actuator::fine) ? params_.fine_rate : 0);
  }
  return blowing_rate();
}

int Plant::reading() const {
  return static_cast<int>(std::min<Volume>(level_ / kQuantaPerLitre, kMaxReading));
}

void Plant::run_to(Ticks at) {
  while (now_ < at) {
    Ticks step = at - now_;
    const Rate blow = blowing_rate();
    if (blow > 0) step = std::min(step, ticks_for(line_, blow));
    if (flowing()) {
      const Volume before = level_;
      level_ = filled(level_, inflow(), step);
      delivered_.add(level_ - before);
      line_ = params_.line_volume;  // the line stays full while liquid moves through it
    } else if (blow > 0) {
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
  lines_[i] = on;
  actuators_[i] = stuck_[i].value_or(on);
  if (flowing()) line_ = params_.line_volume;
}

void Plant::set_stuck(Actuator a, std::optional<bool> level, Ticks at) {
  advance(at);
  const int i = static_cast<int>(a);
  stuck_[i] = level;
  actuators_[i] = level.value_or(lines_[i]);
  if (flowing()) line_ = params_.line_volume;
}

void Plant::set_params(const PlantParams& params, Ticks at) {
  check_params(params);
  advance(at);
  params_ = params;
  if (flowing()) line_ = params_.line_volume;
}

void Plant::set_level(Volume level, Ticks at) {
  check_level(level);
  advance(at);
  level_ = level;
}

void Plant::set_per_pass(bool on, Ticks at) {
  advance(at);
  per_pass_ = on;
}

void Plant::fill_pass(Ticks at) {
  advance(at);
  if (!per_pass_ || !flowing()) return;
  const Rate micro = (actuator(Actuator::coarse) ? params_.coarse_rate : 0) + (actuator(Actuator::fine) ? params_.fine_rate : 0);
  const Volume before = level_;
  level_ = std::min(level_ + micro * kQuantaPerMicrolitre, kTankCapacity);
  delivered_.add(level_ - before);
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
  if (level + line < target) return kNever;
  return t + ticks_for(target - level, blow);
}

Ticks Plant::next_change() const {
  Ticks next = kNever;
  const Rate blow = blowing_rate();
  if (blow > 0) next = now_ + std::max<Ticks>(1, ticks_for(line_, blow));
  if (reading() < kMaxReading && inflow() > 0) {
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
    hash.value(stuck_[a].has_value());
    hash.value(stuck_[a].value_or(false));
  }
  hash.value(per_pass_);
}

}  // namespace sim

/*
 * Moves the start key for the scenario, at once or through releases scheduled on the chip, which
 * must be attached before a hold. Each scheduled event remembers the generation it was made in and
 * does nothing once a newer command has raised it.
 */
#include "sim/operator_model.h"

namespace sim {

void OperatorModel::set(bool pressed) {
  pressed_ = pressed;
  key_changed_();
}

void OperatorModel::key(bool press) {
  ++generation_;
  holding_ = false;
  set(press);
}

void OperatorModel::hold(const action::Operator& hold) {
  const std::uint64_t generation = ++generation_;
  holding_ = true;
  until_level_ = hold.until_level;
  then_ = hold.then;
  set(true);
  if (hold.until_time) {
    chip_->schedule(*hold.until_time, [this, generation] {
      if (generation == generation_ && holding_) release_at(chip_->now() + then_);
    });
  }
}

void OperatorModel::level_is(Volume level) {
  if (holding_ && until_level_ && level >= *until_level_) release_at(chip_->now() + then_);
}

std::optional<Volume> OperatorModel::target() const { return holding_ ? until_level_ : std::nullopt; }

void OperatorModel::release_at(Ticks at) {
  // Clearing this first lets only one of the two limits, level or time, start the release.
  holding_ = false;
  const std::uint64_t generation = generation_;
  chip_->schedule(at, [this, generation] {
    if (generation == generation_) set(false);
  });
}

void OperatorModel::digest(simchip::StateHash& hash) const {
  hash.value(pressed_);
  hash.value(holding_);
  hash.value(until_level_.has_value());
  hash.value(until_level_.value_or(0));
  hash.value(then_);
  hash.value(generation_);
}

}  // namespace sim

// The operator at the start key: the scenario presses and releases it
// directly, or tells the operator to hold it until the tank holds a volume or
// a time has come (whichever is first) and let go a while later.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "platform/host/state_hash.h"
#include "sim/chip_names.h"
#include "sim/plant.h"
#include "sim/scenario.h"

namespace sim {

class OperatorModel {
 public:
  // `key_changed` is told each press and release, when it happens.
  explicit OperatorModel(std::function<void()> key_changed) : key_changed_(std::move(key_changed)) {}

  // The chip whose events carry the releases; must outlive the run.
  void attach(Chip& chip) { chip_ = &chip; }

  bool pressed() const { return pressed_; }

  // The scenario presses or releases the key itself: a hold that goes on
  // ends without a release of its own.
  void key(bool press);
  // Presses now and holds as `hold` says.
  void hold(const action::Operator& hold);
  // The tank holds `level` now: a hold until that level lets go.
  void level_is(Volume level);
  // The volume the hold waits for, while it does.
  std::optional<Volume> target() const;

  // Adds its state to `hash` (a run's digest, Simulation::digest).
  void digest(simchip::StateHash& hash) const;

 private:
  void set(bool pressed);
  void release_at(Ticks at);

  std::function<void()> key_changed_;
  Chip* chip_ = nullptr;
  bool pressed_ = false;
  bool holding_ = false;
  std::optional<Volume> until_level_;
  Ticks then_ = 0;
  // Bumped by every new press or release the scenario asks for, so that a
  // release scheduled for an older hold does nothing.
  std::uint64_t generation_ = 0;
};

}  // namespace sim

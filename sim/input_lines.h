// The chip's input lines as the plant leaves them: each level line shows one
// bit of the plant's reading and the key line the start key, active low (a
// bit of 1 or a pressed key pulls the line low, otherwise the pull-up holds it
// high), unless the scenario has set the line low, high or open itself.
#pragma once

#include <optional>
#include <vector>

#include "platform/host/state_hash.h"
#include "sim/chip_names.h"
#include "sim/scenario.h"

namespace sim {

class InputLines {
 public:
  InputLines();

  // The scenario sets the line (LineMode::plant gives it back to the plant).
  // Pins that are no input line of the plant are ignored.
  void set_mode(Pin pin, action::LineMode mode);

  // Drives or releases the line on `chip` as the mode, the plant's `reading`
  // and the key say. Answers the level the line shows if that changed (or
  // was not yet known), nullopt otherwise or for a pin that is no input line.
  std::optional<bool> refresh(Pin pin, int reading, bool key_pressed, Chip& chip);

  // The level the line shows now (1 high or open), nullopt for a pin that is
  // no input line.
  std::optional<bool> value(Pin pin) const;

  // The input lines' pins, in the wiring table's order.
  std::vector<Pin> pins() const;

  // Adds its state to `hash` (a run's digest, Simulation::digest).
  void digest(simchip::StateHash& hash) const;

 private:
  struct Line {
    Pin pin;
    std::optional<action::LineMode> override_mode;
    bool value = true;
    bool known = false;
  };
  Line* find(Pin pin);
  const Line* find(Pin pin) const;

  std::vector<Line> lines_;
};

}  // namespace sim

/*
 * Works out the level of each input line of the plant and puts it on the chip's pins. The
 * constructor collects the lines, set_mode stores an override, and refresh applies it or the
 * plant's own state and reports a change. An override therefore reaches the chip only at the next
 * refresh of its pin.
 */
#include "sim/input_lines.h"

#include <algorithm>

namespace sim {

InputLines::InputLines() {
  for (const PlantLine& line : kPlantLines) {
    if (line.input) lines_.push_back(Line{line.pin, std::nullopt, true, false});
  }
}

InputLines::Line* InputLines::find(Pin pin) {
  auto it = std::find_if(lines_.begin(), lines_.end(), [&](const Line& l) { return l.pin == pin; });
  return it == lines_.end() ? nullptr : &*it;
}

const InputLines::Line* InputLines::find(Pin pin) const { return const_cast<InputLines*>(this)->find(pin); }

void InputLines::set_mode(Pin pin, action::LineMode mode) {
  Line* line = find(pin);
  if (line == nullptr) return;
  if (mode == action::LineMode::plant) {
    line->override_mode.reset();
  } else {
    line->override_mode = mode;
  }
}

// An override wins over the key, and the key over a level bit. With level_bit 2, a reading of 4
// pulls the line low, while 3 leaves it open.
std::optional<bool> InputLines::refresh(Pin pin, int reading, bool key_pressed, Chip& chip) {
  Line* line = find(pin);
  if (line == nullptr) return std::nullopt;
  std::optional<bool> drive;  // nullopt: left open
  if (line->override_mode) {
    if (*line->override_mode == action::LineMode::low) drive = false;
    if (*line->override_mode == action::LineMode::high) drive = true;
  } else if (pin == kKeyPin) {
    if (key_pressed) drive = false;
  } else if (const PlantLine* wired = plant_line(pin); wired != nullptr && wired->level_bit >= 0) {
    if ((reading >> wired->level_bit) & 1) drive = false;
  }
  // Tests whether a level was chosen, not which: a chosen low also drives the pin.
  if (drive) {
    chip.drive(pin, *drive);
  } else {
    chip.release(pin);
  }
  // An open line counts as high. A line not yet known is reported even if its stored value already
  // matches.
  const bool value = drive.value_or(true);
  if (line->known && line->value == value) return std::nullopt;
  line->known = true;
  line->value = value;
  return value;
}

std::optional<bool> InputLines::value(Pin pin) const {
  const Line* line = find(pin);
  return line != nullptr ? std::optional<bool>(line->value) : std::nullopt;
}

std::vector<Pin> InputLines::pins() const {
  std::vector<Pin> out;
  for (const Line& line : lines_) out.push_back(line.pin);
  return out;
}

void InputLines::digest(simchip::StateHash& hash) const {
  hash.value(lines_.size());
  for (const Line& line : lines_) {
    hash.value(line.pin.port);
    hash.value(line.pin.number);
    // Hashing whether an override exists keeps a line without one distinct from a line with one.
    hash.value(line.override_mode.has_value());
    if (line.override_mode) hash.value(*line.override_mode);
    hash.value(line.value);
    hash.value(line.known);
  }
}

}  // namespace sim

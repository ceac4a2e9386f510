// Text a serial port sends (the console, the echo port), cut into pieces at
// each line end and at each pause longer than two bit times, and kept whole
// for expectations that look for a text anywhere in it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/state_hash.h"
#include "sim/chip_names.h"
#include "sim/events.h"

namespace sim {

class SerialText {
 public:
  explicit SerialText(Usart usart) : usart_(usart) {}

  // Takes the next byte sent; gives the pieces it closes (the one before a
  // pause, and the one a line end ends), oldest first.
  std::vector<SerialTextEvent> take(const SerialByte& byte);
  // The piece still open, closed now (at the end of a run).
  std::optional<SerialTextEvent> close();

  // When the piece still open began, if one is.
  std::optional<Ticks> open_since() const;
  // Everything sent so far.
  std::string_view all() const { return all_; }

  // Adds its state to `hash` (a run's digest, Simulation::digest).
  void digest(simchip::StateHash& hash) const;

 private:
  Usart usart_;
  SerialTextEvent open_{usart_, 0, 0, {}};
  Ticks bit_time_ = 0;
  std::string all_;
};

}  // namespace sim

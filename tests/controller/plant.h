// Test helper: the controller's plant lines on the simulated chip, as the
// board's wiring (sim/wiring.h) names them.
#pragma once

#include <array>

#include "platform/host/chip.h"
#include "sim/wiring.h"

namespace test {

using simchip::Pin;
using simchip::Port;

// Level bits 0..6, active low.
inline constexpr std::array<Pin, sim::kLevelBits> kLevelLines = sim::kLevelPins;
inline constexpr Pin kStartKey = sim::kKeyPin;
inline constexpr Pin kPump = sim::actuator_pin(sim::Actuator::pump);
inline constexpr Pin kCoarseValve = sim::actuator_pin(sim::Actuator::coarse);
inline constexpr Pin kFineValve = sim::actuator_pin(sim::Actuator::fine);
inline constexpr Pin kBlowOutValve = sim::actuator_pin(sim::Actuator::blowout);
inline constexpr Pin kErrorLamp = sim::actuator_pin(sim::Actuator::lamp);

inline constexpr int kConsolePort = sim::number(sim::Usart::console);

// Shows `level` on the level lines: a set bit pulls its line low.
inline void set_level(simchip::Chip& chip, unsigned level) {
  for (std::size_t i = 0; i < kLevelLines.size(); ++i) {
    if ((level >> i) & 1u) {
      chip.drive(kLevelLines[i], false);
    } else {
      chip.release(kLevelLines[i]);
    }
  }
}

inline void press(simchip::Chip& chip) { chip.drive(kStartKey, false); }
inline void release(simchip::Chip& chip) { chip.release(kStartKey); }

}  // namespace test

// Test helper: the controller's plant lines on the simulated chip.
#pragma once

#include <array>

#include "platform/host/chip.h"

namespace test {

using sim::Pin;
using sim::Port;

// Level bits 0..6, active low.
inline const std::array<Pin, 7> kLevelLines = {Pin{Port::C, 6},  Pin{Port::C, 10}, Pin{Port::A, 11},
                                               Pin{Port::A, 12}, Pin{Port::B, 15}, Pin{Port::B, 12},
                                               Pin{Port::B, 14}};
inline const Pin kStartKey{Port::B, 13};
inline const Pin kPump{Port::B, 6};
inline const Pin kCoarseValve{Port::B, 7};
inline const Pin kFineValve{Port::C, 13};
inline const Pin kBlowOutValve{Port::C, 2};
inline const Pin kErrorLamp{Port::C, 1};

inline constexpr int kConsolePort = 2;

// Shows `level` on the level lines: a set bit pulls its line low.
inline void set_level(sim::Chip& chip, unsigned level) {
  for (std::size_t i = 0; i < kLevelLines.size(); ++i) {
    if ((level >> i) & 1u) {
      chip.drive(kLevelLines[i], false);
    } else {
      chip.release(kLevelLines[i]);
    }
  }
}

inline void press(sim::Chip& chip) { chip.drive(kStartKey, false); }
inline void release(sim::Chip& chip) { chip.release(kStartKey); }

}  // namespace test

// A scenario made ready for the firmware it runs against: the board image on
// the emulated core, or the host build's firmware on the native core.
#pragma once

#include <string>

#include "sim/scenario.h"

namespace sim {

// With the board image at `image_path`, the places the scenario's faults name
// by a symbol resolved to the image's addresses; without one (an empty path:
// the host build's firmware), a scenario that needs the image is refused.
// Throws sim::InputError naming the scenario (and the line of a symbol the
// image lacks); simchip::ImageError when the image cannot be read.
void bind_to_firmware(Scenario& scenario, const std::string& image_path);

// What a native run of a scenario that needs the image says, after its file name.
inline constexpr const char* kNeedsImageMessage =
    "needs the board image (dosing-sim --image build/stm32f103rb/dosing.elf): it injects faults into the core, "
    "which only the emulated core takes";

}  // namespace sim

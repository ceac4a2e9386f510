#include "sim/scenario_firmware.h"

#include "platform/host/firmware_image.h"
#include "sim/input_error.h"

namespace sim {

namespace {

// A Thumb function's symbol has bit 0 set; the PC reaches the address without it.
constexpr std::uint32_t kThumbBit = 1;

}  // namespace

void bind_to_firmware(Scenario& scenario, const std::string& image_path) {
  if (image_path.empty()) {
    if (scenario.needs_image) throw InputError(scenario.origin, 0, kNeedsImageMessage);
    return;
  }
  std::optional<FirmwareImage> image;
  for (Action& a : scenario.actions) {
    auto* inject = std::get_if<action::ChipInject>(&a.what);
    auto* place = inject != nullptr ? std::get_if<action::inject::HangAt>(&inject->what) : nullptr;
    if (place == nullptr || place->symbol.empty()) continue;
    if (!image) image = FirmwareImage::load_elf(image_path);
    const auto address = image->symbol(place->symbol);
    if (!address) throw InputError(scenario.origin, a.line, "the board image has no symbol '" + place->symbol + "'");
    *place = action::inject::HangAt{"", *address & ~kThumbBit};
  }
}

}  // namespace sim

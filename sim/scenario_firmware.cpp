#include "sim/scenario_firmware.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/host/firmware_image.h"
#include "sim/input_error.h"

namespace sim {

namespace {

// A Thumb function's symbol has bit 0 set; the PC reaches the address without it.
constexpr std::uint32_t kThumbBit = 1;

// The symbol `name`, or the one C++ function whose name without its
// parameters is `name` ("Nex_Event_Loop" for Nex_Event_Loop(NexEvent**)).
std::optional<std::uint32_t> find_symbol(const simchip::FirmwareImage& image, const std::string& name) {
  if (const auto address = image.symbol(name)) return address;
  std::optional<std::uint32_t> found;
  for (const auto& [symbol, address] : image.symbols) {
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> plain(abi::__cxa_demangle(symbol.c_str(), nullptr, nullptr, &status),
                                                       &std::free);
    if (status != 0) continue;
    const std::string_view readable(plain.get());
    if (readable.substr(0, readable.find('(')) != name) continue;
    if (found && *found != address) return std::nullopt;  // overloaded: not one place
    found = address;
  }
  return found;
}

}  // namespace

void bind_to_firmware(Scenario& scenario, const std::string& image_path) {
  if (image_path.empty()) {
    if (scenario.needs_image) throw InputError(scenario.origin, 0, kNeedsImageMessage);
    return;
  }
  std::optional<simchip::FirmwareImage> image;
  // The place of a hang or a skip named by a symbol becomes its address.
  const auto bind = [&](const Action& a, std::string& symbol, std::uint32_t& at) {
    if (symbol.empty()) return;
    if (!image) image = simchip::FirmwareImage::load_elf(image_path);
    const auto address = find_symbol(*image, symbol);
    if (!address) throw InputError(scenario.origin, a.line, "the board image has no symbol '" + symbol + "' (nor one C++ function of that name)");
    symbol.clear();
    at = *address & ~kThumbBit;
  };
  for (Action& a : scenario.actions) {
    auto* inject = std::get_if<action::ChipInject>(&a.what);
    if (inject == nullptr) continue;
    if (auto* hang = std::get_if<action::inject::HangAt>(&inject->what)) bind(a, hang->symbol, hang->address);
    if (auto* skip = std::get_if<action::inject::SkipAt>(&inject->what)) bind(a, skip->symbol, skip->address);
  }
}

}  // namespace sim

// The faults of a campaign: the fault models, the space of where and when
// each strikes, and the cases drawn from it (seeded at random or all of
// them). A case's fault is one scenario line, so the case replays with
// dosing-sim from a scenario file alone.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace campaign {

enum class Model : std::uint8_t {
  ram_flip,      // a bit of RAM flipped
  reg_flip,      // a bit of a core register flipped
  skip,          // one instruction skipped
  jump,          // a jump to an address in the code
  hang,          // the core stops making progress
  stop_tick,     // the tick timer stops
  stop_uart,     // a USART's transmitter stops
  level_line,    // a level line stuck high, low or broken (open)
  key,           // the start key stuck pressed, released or broken
  actuator,      // the pump or a valve stuck on or off
  display_link,  // the display's line cut: it sends nothing more
  crystal,       // the crystal stops while the station runs
};

struct ModelInfo {
  Model model;
  std::string_view name;    // on the command line and in the results
  bool needs_image;         // a fault of the core: the board image only
};
std::span<const ModelInfo> models();
std::optional<Model> model_named(std::string_view name);
std::string_view name_of(Model model);

// An address range, both ends included.
struct Range {
  std::uint32_t first = 0;
  std::uint32_t last = 0;
};

struct FaultSpace {
  std::vector<Model> models;
  std::uint64_t from_us = 0;   // the injection window, both ends included
  std::uint64_t to_us = 0;
  // Seeded: this many cases a model, each at a random instant (whole
  // milliseconds) with random parameters. Unset: every instant `step_us`
  // apart in the window with every parameter (exhaustive).
  std::optional<std::uint64_t> samples;
  std::uint64_t seed = 1;
  std::uint64_t step_us = 1'000'000;
  Range ram{0x2000'0000, 0x2000'02ff};    // the bytes a RAM flip may hit
  Range code{0x0800'0000, 0x0800'17fe};   // the addresses a wild jump may go to (even: Thumb)
};

struct Fault {
  Model model;
  std::uint64_t at_us;
  std::string action;  // the scenario action, without its time
};

struct Case {
  std::uint64_t id;
  Fault fault;
};

// How many parameter choices `model` has within `space`, and the k-th as a
// scenario action.
std::uint64_t choices(Model model, const FaultSpace& space);
std::string action_of(Model model, std::uint64_t k, const FaultSpace& space);

// The cases of `space`, numbered from 0, model by model in the order given.
// The same space gives the same cases on every machine.
std::vector<Case> generate(const FaultSpace& space);

}  // namespace campaign

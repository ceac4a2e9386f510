// Scenarios: timed actions for a simulated run, read from a small text format
// (sim/scenarios/README.md describes it). A scenario is a plain value; the
// simulator carries it out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/host/chip.h"
#include "sim/plant.h"

namespace sim {

// The longest time a scenario may name: 1,000,000 s.
inline constexpr Ticks kMaxTicks = 1'000'000 * kTicksPerSecond;

// "1.5s", "200ms", "30us", "2min" or "0" as virtual time, at most kMaxTicks
// (in any unit: 1000000000000us is the cap); nullopt otherwise.
std::optional<Ticks> parse_time(std::string_view word);
// base + offset, or nullopt when it would lie past kMaxTicks.
std::optional<Ticks> add_time(Ticks base, Ticks offset);
// A time in seconds with up to six decimals, for messages and summaries.
std::string format_time(Ticks t);

namespace action {

enum class PlantField : std::uint8_t { coarse_rate, fine_rate, line_volume, blowout_rate, level };
struct SetPlant {
  PlantField field;
  std::int64_t micro;  // µl/s for rates, µl for volumes and the level
};

enum class LineMode : std::uint8_t { low, high, open, plant };
struct SetLine {
  Pin pin;
  LineMode mode;
};

struct Key {
  bool press;
};

// The operator presses the key now and lets it go once the tank holds
// `until_level` or at `until_time` (whichever comes first), `then` later.
struct Operator {
  std::optional<Volume> until_level;
  std::optional<Ticks> until_time;
  Ticks then = 0;
};

enum class TouchKind : std::uint8_t { click, press, release };
struct Touch {
  std::string component;
  TouchKind kind;
};

struct Inject {
  std::vector<std::uint8_t> bytes;
};

enum class FaultKind : std::uint8_t { silence, error_all, noise, garbage, overlong, byte81 };
struct Fault {
  FaultKind kind;
  bool on = true;
  std::int64_t amount = 0;  // noise: bytes per second; garbage, byte81: count; overlong: payload length
  std::uint8_t code = 0;    // error_all: the return code
};

enum class DisplayField : std::uint8_t { delay, baud, boot };
struct SetDisplay {
  DisplayField field;
  std::int64_t value;  // delay, boot: ticks; baud: bits per second
};

struct Seed {
  std::uint64_t value;
};

}  // namespace action

using ActionKind = std::variant<action::SetPlant, action::SetLine, action::Key, action::Operator, action::Touch,
                                action::Inject, action::Fault, action::SetDisplay, action::Seed>;

struct Action {
  Ticks at = 0;
  int line = 0;  // in the scenario file
  ActionKind what;
};

struct Scenario {
  std::string origin;       // file name, for messages
  std::string description;  // the comment lines at the top
  std::vector<Action> actions;  // ordered by time; equal times keep file order
  Ticks end = from_ms(60'000);
  bool crystal_present = true;

  // Reads a scenario; throws sim::InputError naming `origin` and the line.
  static Scenario parse(std::string_view text, const std::string& origin);
  // Reads a scenario file; throws sim::InputError if it cannot be read.
  static Scenario load(const std::string& path);
  // The built-in default: one complete dosing cycle from an empty tank.
  static Scenario builtin_default();
};

std::string_view builtin_default_scenario_text();

// The eight input lines and five output lines of the plant.
struct PlantLine {
  Pin pin;
  const char* name;
  bool input;
};
inline constexpr Pin kLevelPins[7] = {{Port::C, 6}, {Port::C, 10}, {Port::A, 11}, {Port::A, 12},
                                      {Port::B, 15}, {Port::B, 12}, {Port::B, 14}};
inline constexpr Pin kKeyPin{Port::B, 13};
inline constexpr PlantLine kPlantLines[13] = {
    {{Port::C, 6}, "level0", true},  {{Port::C, 10}, "level1", true}, {{Port::A, 11}, "level2", true},
    {{Port::A, 12}, "level3", true}, {{Port::B, 15}, "level4", true}, {{Port::B, 12}, "level5", true},
    {{Port::B, 14}, "level6", true}, {{Port::B, 13}, "key", true},    {{Port::B, 6}, "pump", false},
    {{Port::B, 7}, "coarse", false}, {{Port::C, 13}, "fine", false},  {{Port::C, 2}, "blowout", false},
    {{Port::C, 1}, "lamp", false}};
// The plant line on that pin, or null.
const PlantLine* plant_line(Pin pin);
// A pin by its name ("PB13") or its plant line's name ("key"), or nullopt.
std::optional<Pin> parse_pin(std::string_view word);

}  // namespace sim

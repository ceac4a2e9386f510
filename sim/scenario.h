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

#include "sim/chip_names.h"
#include "sim/plant.h"
#include "sim/wiring.h"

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

// The plant moves the level per fill pass (each level bar command the
// controller sends while the pump runs: the coarse and fine rates then count
// µl a pass) instead of per unit of time, so that two runs whose timing
// differs slightly read the same levels.
struct PlantPerPass {
  bool on;
};

// A valve or the pump stuck: the plant holds it at `level` whatever the
// controller drives (nullopt: freed, it follows its line again).
struct PlantStuck {
  Actuator actuator;
  std::optional<bool> level;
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

// Bytes put on the console port's receive line, at the port's rate (a person
// typing at a live view).
struct ConsoleInput {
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

// Faults put into the chip: what its core (the board image on the emulated
// core only) or a peripheral does wrong from the action's time on.
namespace inject {
struct Hang {  // the core branches to itself where it is
  friend bool operator==(const Hang&, const Hang&) = default;
};
struct HangAt {  // ... the next time the PC reaches this place
  std::string symbol;         // a symbol of the board image, until bind_to_firmware resolves it; or empty
  std::uint32_t address = 0;  // the address, when no symbol names it
  friend bool operator==(const HangAt&, const HangAt&) = default;
};
struct Jump {  // a wild jump
  std::uint32_t address;
  friend bool operator==(const Jump&, const Jump&) = default;
};
struct FlipRam {  // one bit of the RAM word that holds `address` inverts
  std::uint32_t address;
  int bit;  // 0..31
  friend bool operator==(const FlipRam&, const FlipRam&) = default;
};
struct FlipRegister {  // one bit of a core register inverts
  std::string name;  // r0..r12, sp, lr, pc, xpsr
  int bit;           // 0..31
  friend bool operator==(const FlipRegister&, const FlipRegister&) = default;
};
struct Skip {  // the next instruction is not executed
  friend bool operator==(const Skip&, const Skip&) = default;
};
struct SkipAt {  // ... the `count`th time from now that the PC reaches this place
  std::string symbol;         // as HangAt's
  std::uint32_t address = 0;
  int count = 1;              // 1 or more
  friend bool operator==(const SkipAt&, const SkipAt&) = default;
};
struct StopTick {  // SysTick stops counting
  friend bool operator==(const StopTick&, const StopTick&) = default;
};
struct StopUart {  // that USART's transmitter stops: TXE never sets again
  int usart;
  friend bool operator==(const StopUart&, const StopUart&) = default;
};
}  // namespace inject
using Injection = std::variant<inject::Hang, inject::HangAt, inject::Jump, inject::FlipRam, inject::FlipRegister,
                               inject::Skip, inject::SkipAt, inject::StopTick, inject::StopUart>;
struct ChipInject {
  Injection what;
};

// The frequency of the internal low-speed oscillator the watchdog counts.
struct ChipLsi {
  std::uint32_t hz;
};

// What an expectation checks.
struct LineIs {  // a plant line's level (1 high or open)
  Pin pin;
  bool high;
};
struct DisplayShows {  // a component's value or text on the display
  std::string component;
  bool is_text;
  std::int64_t val = 0;
  std::string txt;
};
struct ConsoleHas {  // the console has received this text (anywhere in all it received)
  std::string text;
  bool absent = false;  // ... or, `console without`, has not
};
struct TankHolds {  // the tank's volume lies in [low, high] (µl)
  std::int64_t low_micro;
  std::int64_t high_micro;
};
struct Safe {};  // pump, coarse, fine and blow-out valve all low
using Condition = std::variant<LineIs, DisplayShows, ConsoleHas, TankHolds, Safe>;

// `expect`: the condition holds at the action's time. `wait ... within T`:
// it becomes true at some instant in [time, time + within].
struct Expect {
  Condition condition;
  std::optional<Ticks> within;
  std::string text;  // the condition as written, for messages
};

}  // namespace action

using ActionKind = std::variant<action::SetPlant, action::PlantPerPass, action::PlantStuck, action::SetLine, action::Key,
                                action::Operator, action::Touch, action::Inject, action::ConsoleInput, action::Fault,
                                action::SetDisplay, action::Seed, action::ChipInject, action::ChipLsi,
                                action::Expect>;

struct Action {
  Ticks at = 0;
  int line = 0;  // in the scenario file
  ActionKind what;
  std::string text;  // the action as written, without its time

};

struct Scenario {
  std::string origin;       // file name, for messages
  std::string description;  // the comment lines at the top
  std::vector<Action> actions;  // ordered by time; equal times keep file order
  std::size_t expectations = 0;  // of the actions, how many are expectations
  Ticks end = from_ms(60'000);
  bool crystal_present = true;
  // The header says `# needs: image`: the scenario injects faults into the
  // core, which only the board image on the emulated core takes.
  bool needs_image = false;

  // Reads a scenario; throws sim::InputError naming `origin` and the line.
  static Scenario parse(std::string_view text, const std::string& origin);
  // Reads a scenario file; throws sim::InputError if it cannot be read.
  static Scenario load(const std::string& path);
  // The built-in default: one complete dosing cycle from an empty tank,
  // named kBuiltinScenarioName in messages, the trace and the report.
  static Scenario builtin_default();
};

std::string_view builtin_default_scenario_text();
inline constexpr std::string_view kBuiltinScenarioName = "builtin:dosing_cycle.scn";

}  // namespace sim

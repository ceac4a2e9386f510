// Runs a scenario through the simulator (the firmware on the simulated chip)
// and reads back the JSON Lines trace. A run is one power-on: call run_*
// only inside test::in_fresh_process.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace simchip {
class CpuCore;
}
namespace sim {
class Summary;
}

namespace simtest {

using Json = nlohmann::json;

// A file in the test's temporary directory, unique to the test and `tag`.
std::string temp_path(std::string_view tag);

// Runs `scenario` (scenario text), writing the trace to `trace_path` and, if
// given, the VCD to `vcd_path` (with the level vector and the tank volume
// when `vcd_values`). Returns the summary text. With `core`, that core runs
// the firmware (the emulated core a board image); `inspect`, if given, sees
// the summary once the run has ended.
std::string run_scenario(std::string_view scenario, const std::string& trace_path,
                         const std::string& vcd_path = "", bool vcd_values = false, simchip::CpuCore* core = nullptr,
                         const std::function<void(const sim::Summary&)>& inspect = {});

std::vector<Json> read_trace(const std::string& path);

// Runs `scenario` with a trace in a temporary file and gives the trace back.
std::vector<Json> run_scenario_trace(std::string_view scenario);
std::string read_file(const std::string& path);

struct Command {
  std::int64_t t_us;
  std::int64_t end_us;
  std::string text;
};
std::vector<Command> commands(const std::vector<Json>& trace);

struct PinChange {
  std::int64_t t_us;
  int value;
};
// Changes of one plant line (by its name: "pump", "coarse", ...), its level
// at time 0 included.
std::vector<PinChange> pin_changes(const std::vector<Json>& trace, std::string_view name);

// One pass of the fill step as the display sees it: pump, fine valve, coarse
// valve, level text and bar.
struct FillStep {
  std::int64_t t_us;
  int fine;
  int coarse;
  int level;  // the number of the level text
  int bar;
};
// Every complete fill step, in order.
std::vector<FillStep> fill_steps(const std::vector<Command>& cmds);

// The value N of a command "name.val=N", or nullopt.
std::optional<int> value_of(const Command& c, std::string_view name);
// The number at the start of the level text of a command fuellstandn.txt="N l".
std::optional<int> level_text_of(const Command& c);

}  // namespace simtest

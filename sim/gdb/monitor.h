// gdb's `monitor ...` commands, read from their text. What each does to the
// run is the server's (debug_server.cpp); here only the words.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "sim/chip_names.h"

namespace gdb {

namespace monitor {
struct Help {};
struct Time {};   // the virtual time
struct Plant {};  // tank, lines, actuators
// A line the scenario could hold, carried out now: `key press|release`,
// `plant level VOLUME` (from `level VOLUME`), `inject ...`.
struct Act {
  std::string line;
};
struct Run {  // go on for this long, then stop
  sim::Ticks length;
};
// Stop when a plant output line changes (pump, coarse, fine, blowout,
// lamp) or an expectation fails; `on` false takes it away again.
struct BreakOn {
  std::string what;  // the line's name, or "expect"
  bool on = true;
};
struct BreakOnList {};  // what break-on stops at now
struct Reset {};        // a system reset, as the firmware's SYSRESETREQ
}  // namespace monitor

using MonitorCommand = std::variant<monitor::Help, monitor::Time, monitor::Plant, monitor::Act, monitor::Run,
                                    monitor::BreakOn, monitor::BreakOnList, monitor::Reset>;

// The command, or why the words are none (the text to print).
std::variant<MonitorCommand, std::string> parse_monitor(std::string_view text);

// The `help` text: every command with a line on what it does.
std::string_view monitor_help();

}  // namespace gdb

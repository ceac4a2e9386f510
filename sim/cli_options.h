// dosing-sim's command line: the options, checked alone and against each
// other, and what they leave to the run (the view chosen, the speed).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sim/chip_names.h"
#include "sim/records.h"
#include "sim/run_outputs.h"

namespace sim {

struct CliOptions {
  std::string scenario_path;  // empty: the scenario built in
  std::string project_path;   // empty: the display project built in
  std::string image_path;     // empty: the firmware built in, run natively
  std::optional<Ticks> until;
  OutputPaths outputs;
  std::string view;  // as chosen: "tui", "web", "log" or "none"
  std::vector<std::string> only;  // the record kinds the log view prints; empty: all
  int port = 8080;                // the web view's
  double speed = 0;               // times the wall clock; 0: as fast as it goes
  std::string display_port;       // a serial device, "pty" or empty (none)
  std::string console_port;
  bool wait_for_ports = true;  // a port on a pseudo-terminal holds the run until a program opens it
  bool stop_on_fault = false;     // the first fault exception of the firmware ends the run
  std::optional<int> gdb_port;    // --gdb: a gdb server on 127.0.0.1 (0: a free port)
  bool gdb_wait = false;          // the core waits at the reset vector until gdb attaches
  RunInfo info;  // the scenario, the build and the options as given

  // Whether a port is connected to the outside: the run holds real time.
  bool bridged() const { return !display_port.empty() || !console_port.empty(); }
};

// The options, or why there are none: `status` to exit with, after --help
// (0) or the refusal (bad input) has been printed.
struct CommandLine {
  std::optional<CliOptions> options;
  int status = 0;
};

// Reads the command line. The terminal view is taken only on a terminal of at
// least 80 x 24 on standard output; a note on stderr says when the log view
// stands in for one asked for.
CommandLine parse_command_line(int argc, char** argv);

}  // namespace sim

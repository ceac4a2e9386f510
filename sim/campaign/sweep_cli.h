// The sweep's part of dosing-campaign's command line: `--sweep FILE` and the
// options only a sweep takes; the engine, the image, the directory and the
// output files are the campaign's options.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include <CLI/CLI.hpp>

#include "sim/campaign/driver.h"

namespace campaign {

struct SweepCommand {
  std::string file;
  std::optional<std::uint64_t> cycles;
  std::optional<double> target;
  std::optional<double> tolerance;
  std::string classes;
};

void add_sweep_options(CLI::App& app, SweepCommand& command);

// Runs the sweep with the campaign's shared settings (`engine` by name);
// returns the exit status.
int run_sweep_command(const CLI::App& app, const SweepCommand& command, const Settings& shared, const std::string& engine,
                      std::ostream& out, std::ostream& errors);

}  // namespace campaign

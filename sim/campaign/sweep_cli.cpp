/*
 * Connects the sweep's command line to run_sweep(). add_sweep_options() ties the options to a
 * SweepCommand, which the parser fills in; run_sweep_command() then merges it with the settings
 * shared with campaigns, so it must come after parsing.
 */
#include "sim/campaign/sweep_cli.h"

#include <unistd.h>

#include "sim/campaign/files.h"
#include "sim/campaign/sweep_driver.h"

namespace campaign {

// The options keep references to the fields of `command`, which must outlive the parsing.
void add_sweep_options(CLI::App& app, SweepCommand& command) {
  app.add_option("--sweep", command.file,
                 "a dosing-accuracy sweep (sim/sweeps/README.md): N cycles at each point of a grid or sample of plant "
                 "parameters; --image for image mode");
  app.add_option("--cycles", command.cycles, "sweep: cycles at each point (default: the sweep file's, else 30)");
  app.add_option("--target", command.target, "sweep: the litres every fill aims at (default: the sweep file's, else 122)");
  app.add_option("--sweep-tolerance", command.tolerance, "sweep: the report's tolerance in litres (default: the sweep file's)");
  app.add_option("--classes", command.classes, "sweep: another table of accuracy classes (as sim/sweeps/accuracy_classes.json)");
}

int run_sweep_command(const CLI::App& app, const SweepCommand& command, const Settings& shared, const std::string& engine,
                      std::ostream& out, std::ostream& errors) {
  SweepSettings s;
  s.sweep_file = command.file;
  s.image = shared.image;
  // Asks whether the option was given, as shared.dir alone cannot tell a default from a choice;
  // --dir must be registered with `app`.
  s.dir = app.count("--dir") > 0 ? shared.dir : "sweep";
  s.classes_file = command.classes;
  s.cycles = command.cycles;
  s.target = command.target;
  s.tolerance = command.tolerance;
  s.batch_size = shared.batch_size;
  s.engine = shared.engine;
  const auto chosen = engine_named(engine);
  if (!chosen) {
    errors << "dosing-campaign: unknown engine '" << engine << "' (local, parallel, slurm)\n";
    return 2;
  }
  // Set after the shared engine settings are copied, which would otherwise overwrite it.
  s.engine.engine = *chosen;
  s.engine.self = self_path();
  s.results = shared.results;
  s.report = shared.report;
  // Progress is shown only when both streams are terminals, so redirecting either one turns it
  // off.
  s.progress = ::isatty(STDERR_FILENO) != 0 && ::isatty(STDOUT_FILENO) != 0;
  return run_sweep(s, out, errors);
}

}  // namespace campaign

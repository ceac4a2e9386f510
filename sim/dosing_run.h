// One run of dosing-sim as its options say: the firmware (built in, or a
// board image on the emulated core) on the simulated chip, with the files it
// writes, its view and its serial ports to the outside; and what the program
// prints at its end.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/host/emulated_core.h"
#include "sim/gdb/debug_server.h"
#include "sim/gdb/supervisor.h"
#include "sim/cli_options.h"
#include "sim/image_probe.h"
#include "sim/run_outputs.h"
#include "sim/run_view.h"
#include "sim/serial_bridge.h"
#include "sim/simulation.h"
#include "sim/stop_signals.h"
#include "sim/summary.h"

namespace sim {

// Failed expectations on stderr as they are decided, or after the run when
// the live view holds the terminal.
class ExpectationReport : public EventSink {
 public:
  explicit ExpectationReport(bool at_end) : at_end_(at_end) {}
  void on_expectation(const ExpectationResult& e) override;
  // The failures held back for the end.
  void print() const;

 private:
  bool at_end_;
  std::vector<std::string> failures_;
};

class DosingRun {
 public:
  // Loads the image, the scenario and the display project, opens the output
  // files and the serial ports (and waits for a program on each
  // pseudo-terminal, unless told not to), starts the view. Throws ProgramExit (bad
  // input) or the scenario's and the project's InputError. `options` must
  // outlive the run.
  explicit DosingRun(const CliOptions& options);

  // Runs to the scenario's end, --until or a quit: 0; or, stopped by a
  // signal, its exit status (128 + the signal). Rethrows the chip's BusFault.
  int run();

  // After run(), which gave `status`: ends the view, prints what the run
  // left to say and the summary, writes the summary's JSON and the report,
  // closes the files. The program's exit status.
  int finish(int status);

 private:
  void start_gdb_server();
  // `status` of a run that went to its end, made the firmware's fault or
  // failed expectation status when the summary has one.
  int with_verdict(int status) const;

  const CliOptions& options_;
  // With --gdb: the process the user started waits here for the run's status.
  std::optional<gdb::Supervisor> supervisor_;
  std::unique_ptr<simchip::EmulatedCore> emulated_;
  std::string scenario_text_;  // the scenario as read, for the recorded one
  Simulation simulation_;
  RunOutputs outputs_;
  Summary summary_;
  std::optional<ImageProbe> image_probe_;
  std::vector<std::string> notes_;  // where the serial ports go
  std::vector<std::unique_ptr<SerialBridge>> bridges_;
  RunView view_;
  ExpectationReport expectation_report_;
  InterruptCheck interrupt_check_;
  std::unique_ptr<gdb::DebugServer> gdb_;
};

}  // namespace sim

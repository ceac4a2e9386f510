// The files a run of dosing-sim writes: the JSON Lines trace and the VCD as
// the run goes, the summary as JSON and the HTML report after it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/records.h"
#include "sim/run_report.h"
#include "sim/scenario_recorder.h"
#include "sim/trace.h"

namespace sim {

class ImageProbe;
class Simulation;
class Summary;

// Each file's name, or empty for none.
struct OutputPaths {
  std::string trace;
  std::string vcd;
  bool vcd_values = false;  // the level and the tank volume in the VCD too
  std::string summary_json;
  std::string report;
  std::string record_scenario;  // the scenario that replays the run, live actions and all
};

// A file named on the command line: the option and its path.
struct NamedFile {
  std::string_view option;  // "--trace"
  std::string path;
};

// Why an output would clobber an input or another output, or empty: two
// names are one file when the file exists and they reach the same device and
// inode, else when their normalised paths are equal. Outputs that are no
// regular files (/dev/null, a terminal) may be named more than once.
std::string output_clash(const std::vector<NamedFile>& outputs, const std::vector<NamedFile>& inputs);

class RunOutputs {
 public:
  // Opens every file named, before the run, so that a file that cannot be
  // written stops the program before it runs: throws ProgramExit (bad input).
  explicit RunOutputs(const OutputPaths& paths);

  // The trace and the VCD as sinks of `simulation`, in that order; the trace
  // names the image's figures when `image` is given.
  void add_traces(Simulation& simulation, const RunInfo& info, const ImageProbe* image);
  // The report's sink, when a report is written.
  void add_report(Simulation& simulation, const Summary& summary, const RunInfo& info);
  // The recorder's sink, when the run is recorded as a scenario; `scenario`
  // is the text of the scenario the run was given.
  void add_recorder(Simulation& simulation, std::string scenario);

  // The trace and the VCD written once by the processes that carry the run
  // on in turn (OutputFile::write_once_with): a counter each, shared between them.
  void write_once_with(std::uint64_t* trace_furthest, std::uint64_t* vcd_furthest);

  // After the run: writes the summary's JSON, the report and the recorded
  // scenario (a note on stderr when it would not read back), then closes
  // every file. False when one of them could not be written, each such file
  // named on stderr.
  bool write_and_close(const Summary& summary);

 private:
  bool vcd_values_;
  std::unique_ptr<OutputFile> trace_file_;
  std::unique_ptr<OutputFile> vcd_file_;
  std::unique_ptr<OutputFile> summary_file_;
  std::unique_ptr<OutputFile> report_file_;
  std::unique_ptr<OutputFile> recording_file_;
  std::string recording_path_;
  std::unique_ptr<JsonlTrace> trace_;
  std::unique_ptr<VcdTrace> vcd_;
  std::optional<RunReport> report_;
  std::optional<ScenarioRecorder> recorder_;
};

}  // namespace sim

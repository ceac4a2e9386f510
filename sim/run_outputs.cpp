#include "sim/run_outputs.h"

#include <exception>
#include <iostream>

#include "sim/exit_status.h"
#include "sim/simulation.h"
#include "sim/summary.h"

namespace sim {

namespace {

std::unique_ptr<OutputFile> open_if_named(const std::string& path) {
  return path.empty() ? nullptr : std::make_unique<OutputFile>(path);
}

}  // namespace

RunOutputs::RunOutputs(const OutputPaths& paths) : vcd_values_(paths.vcd_values) {
  try {
    trace_file_ = open_if_named(paths.trace);
    vcd_file_ = open_if_named(paths.vcd);
    summary_file_ = open_if_named(paths.summary_json);
    report_file_ = open_if_named(paths.report);
  } catch (const std::exception& e) {
    throw ProgramExit(exit_status::kBadInput, e.what());
  }
}

void RunOutputs::add_traces(Simulation& simulation, const RunInfo& info, const ImageProbe* image) {
  if (trace_file_) {
    trace_ = std::make_unique<JsonlTrace>(*trace_file_, info);
    if (image != nullptr) trace_->set_image(image);
    simulation.add_sink(trace_.get());
  }
  if (vcd_file_) {
    vcd_ = std::make_unique<VcdTrace>(*vcd_file_, vcd_values_);
    simulation.add_sink(vcd_.get());
  }
}

void RunOutputs::add_report(Simulation& simulation, const Summary& summary, const RunInfo& info) {
  if (report_file_) simulation.add_sink(&report_.emplace(simulation, summary, info));
}

bool RunOutputs::write_and_close(const Summary& summary) {
  if (summary_file_) summary_file_->write(summary.json().dump(2, ' ', true) + "\n");
  if (report_file_) report_file_->write(report_->html());
  bool written = true;
  for (OutputFile* file : {trace_file_.get(), vcd_file_.get(), summary_file_.get(), report_file_.get()}) {
    if (file != nullptr && file->close()) {
      std::cerr << "dosing-sim: " << *file->error() << "\n";
      written = false;
    }
  }
  return written;
}

}  // namespace sim

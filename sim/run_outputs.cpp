/*
 * Manages the files a run writes, from checking their names to closing them. The constructor opens
 * every named file, the add_ methods attach the matching sinks to the simulation before it runs,
 * and write_and_close() comes after the run. A null file pointer means that output was not asked
 * for, and each step tests it. The simulation is given plain pointers to sinks owned here, so this
 * object must stay in place while it runs.
 */
#include "sim/run_outputs.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include <exception>
#include <filesystem>
#include <iostream>

#include "sim/exit_status.h"
#include "sim/input_error.h"
#include "sim/scenario.h"
#include "sim/simulation.h"
#include "sim/summary.h"
#include "sim/text_util.h"

namespace sim {

namespace {

std::unique_ptr<OutputFile> open_if_named(const std::string& path) {
  return path.empty() ? nullptr : std::make_unique<OutputFile>(path);
}

// What makes two names one file: its device and inode where it exists, else
// its normalised absolute path.
struct FileIdentity {
  bool exists = false;
  bool regular = false;
  dev_t device = 0;
  ino_t inode = 0;
  std::filesystem::path path;

  explicit FileIdentity(const std::string& name) {
    struct stat info {};
    // stat() follows symbolic links, so a link and its target get the same identity, as do two
    // hard links.
    if (::stat(name.c_str(), &info) == 0) {
      exists = true;
      regular = S_ISREG(info.st_mode);
      device = info.st_dev;
      inode = info.st_ino;
    }
    std::error_code error;
    // Resolves the part of the path that exists and tidies the rest, so that "a.json" and
    // "./a.json" match even before the file is created.
    path = std::filesystem::weakly_canonical(std::filesystem::absolute(name, error), error);
    if (error) path = std::filesystem::path(name).lexically_normal();
  }

  bool same_as(const FileIdentity& other) const {
    if (exists && other.exists) return device == other.device && inode == other.inode;
    return path == other.path;
  }
};

}  // namespace

// Gives the message for the first clash, or an empty string. The inputs go into `seen` first, so
// an index below input_count means an input; they are not compared with each other, as reading one
// file twice does no harm.
std::string output_clash(const std::vector<NamedFile>& outputs, const std::vector<NamedFile>& inputs) {
  std::vector<std::pair<const NamedFile*, FileIdentity>> seen;
  for (const NamedFile& input : inputs) {
    if (!input.path.empty()) seen.emplace_back(&input, FileIdentity(input.path));
  }
  const std::size_t input_count = seen.size();
  for (const NamedFile& output : outputs) {
    if (output.path.empty()) continue;
    FileIdentity identity(output.path);
    // An existing device or pipe, such as /dev/null, may take several outputs.
    if (identity.exists && !identity.regular) continue;
    for (std::size_t k = 0; k < seen.size(); ++k) {
      if (!identity.same_as(seen[k].second)) continue;
      const NamedFile& other = *seen[k].first;
      return fmt::format("{} {} is the file of {}{}: it would be overwritten", output.option,
                         printable(quote_word(output.path, 200)), other.option, k < input_count ? ", an input" : "");
    }
    seen.emplace_back(&output, std::move(identity));
  }
  return "";
}

// Any failure to open becomes a ProgramExit with the bad-input status, so a wrong path shows
// before the run and not after it.
RunOutputs::RunOutputs(const OutputPaths& paths) : vcd_values_(paths.vcd_values) {
  try {
    trace_file_ = open_if_named(paths.trace);
    vcd_file_ = open_if_named(paths.vcd);
    summary_file_ = open_if_named(paths.summary_json);
    report_file_ = open_if_named(paths.report);
    recording_file_ = open_if_named(paths.record_scenario);
    recording_path_ = paths.record_scenario;
  } catch (const std::exception& e) {
    throw ProgramExit(exit_status::kBadInput, e.what());
  }
}

// Only these two files are handed to sinks; the other three get their content in
// write_and_close().
void RunOutputs::write_once_with(std::uint64_t* trace_furthest, std::uint64_t* vcd_furthest) {
  if (trace_file_) trace_file_->write_once_with(trace_furthest);
  if (vcd_file_) vcd_file_->write_once_with(vcd_furthest);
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

void RunOutputs::add_recorder(Simulation& simulation, std::string scenario) {
  if (recording_file_) simulation.add_sink(&recorder_.emplace(std::move(scenario)));
}

// A named report or recording needs its add_report() or add_recorder() call first, as both objects
// are used here without a test. Every file is closed and its error printed even after another has
// failed; the result is false if at least one did.
bool RunOutputs::write_and_close(const Summary& summary) {
  if (summary_file_) summary_file_->write(summary.json().dump(2, ' ', true) + "\n");
  if (report_file_) report_file_->write(report_->html());
  if (recording_file_) {
    const std::string recorded = recorder_->text();
    recording_file_->write(recorded);
    try {
      // Parsed only as a check, with the result dropped: a failure prints a warning, but the
      // recording stays written and the return value is unaffected.
      Scenario::parse(recorded, recording_path_);
    } catch (const InputError& e) {
      // A live action no scenario line does yet.
      std::cerr << "dosing-sim: --record-scenario: the recorded scenario does not replay: " << e.what() << "\n";
    }
  }
  bool written = true;
  for (OutputFile* file :
       {trace_file_.get(), vcd_file_.get(), summary_file_.get(), report_file_.get(), recording_file_.get()}) {
    // close() gives something that tests true when the file failed, and error() then holds the
    // message.
    if (file != nullptr && file->close()) {
      std::cerr << "dosing-sim: " << *file->error() << "\n";
      written = false;
    }
  }
  return written;
}

}  // namespace sim

// The JSON Lines trace: every record on a line of its own, in order of
// virtual time (sim/README.md lists the kinds and their fields).
#pragma once

#include "sim/output_file.h"
#include "sim/records.h"

namespace sim {

class JsonlTrace : public RecordStream {
 public:
  // Writes to `out` (not owned), which must outlive the trace.
  JsonlTrace(OutputFile& out, const RunInfo& info) : RecordStream(info), out_(out) {}

 private:
  void write(const Json& record) override;
  void finished() override;

  OutputFile& out_;
};

}  // namespace sim

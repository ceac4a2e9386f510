// The run report: one self-contained HTML file written after the run, with
// the strip chart over the whole run (zoomable), the table of cycles, the
// scenario's expectations and their results, and the display's page at any
// instant by a time slider. The run's data sits in the file as JSON in a
// script element; the page puts all of it into the document as text.
#pragma once

#include <string>
#include <vector>

#include "sim/records.h"
#include "sim/run_history.h"

namespace sim {

// `data` as JSON that may stand inside an HTML script element: every '<',
// '>' and '&' written as a \u escape, so no text of the run can close the
// element or open a comment.
std::string json_for_script(const Json& data);

class RunReport : public EventSink {
 public:
  // All three must outlive the report.
  RunReport(const Simulation& sim, const Summary& summary, const RunInfo& info);

  void on_command(const CommandEvent& e) override { history_.on_command(e), lanes_.on_command(e); }
  void on_frame(const FrameEvent& e) override { lanes_.on_frame(e); }
  void on_serial_text(const SerialTextEvent& e) override { lanes_.on_serial_text(e); }
  void on_pin(const PinEvent& e) override { history_.on_pin(e), lanes_.on_pin(e); }
  void on_action(const ActionEvent& e) override { lanes_.on_action(e); }
  void on_fault(const FaultEvent& e) override { lanes_.on_fault(e); }
  void on_sample(const Simulation& sim) override { history_.on_sample(sim), lanes_.on_sample(sim); }
  void on_finish(const Simulation& sim) override { history_.on_finish(sim), lanes_.on_finish(sim); }

  // What the report shows: scenario, description, firmware, screen,
  // display_start (the page before the first command), display_frames,
  // points, series, records (the trace records the lanes draw: pin, cmd,
  // frame, inject, console, echo, action and fault) and summary (as
  // --summary-json writes it).
  Json data() const;
  // The report as one HTML file.
  std::string html() const;

 private:
  const Simulation& sim_;
  const Summary& summary_;
  RunInfo info_;
  // The trace records of the lanes, kept in time order.
  class Lanes : public RecordStream {
   public:
    using RecordStream::RecordStream;
    const std::vector<Json>& records() const { return records_; }

   private:
    void write(const Json& record) override { records_.push_back(record); }
    std::vector<Json> records_;
  };

  RunHistory history_;
  Lanes lanes_;
  Json display_start_;
};

}  // namespace sim

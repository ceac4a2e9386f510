// What only a run of the board image shows, gathered for the summary and the
// trace: the deepest stack, the longest tick and receive handler paths, and
// where the time of one fill pass goes (executing code, waiting on the
// wire, waiting in a delay). A fill pass runs from one level bar command to
// the next while the pump runs.
#pragma once

#include <optional>
#include <string>

#include "platform/host/emulated_core.h"
#include "sim/events.h"
#include "sim/json.h"

namespace sim {

struct FillPass {
  Ticks code = 0;   // executing instructions, exception entry and return included
  Ticks wire = 0;   // polling a peripheral that an event will change (a busy transmitter)
  Ticks delay = 0;  // in the firmware's delays (cpu_relax)
  Ticks total() const { return code + wire + delay; }
};

class ImageProbe : public EventSink {
 public:
  // The core must outlive the probe.
  explicit ImageProbe(const simchip::EmulatedCore& core) : core_(core) {}

  void on_command(const CommandEvent& e) override;
  void on_pin(const PinEvent& e) override;

  simchip::ImageMeasurements measurements() const { return core_.measurements(); }
  // The longest paths of the tick handler and of the display port's receive
  // interrupt so far.
  simchip::HandlerPath tick() const;
  simchip::HandlerPath receive() const;
  // The last complete fill pass, if the run had one.
  const std::optional<FillPass>& fill_pass() const { return pass_; }

  // For the summary: a few indented lines.
  std::string text() const;
  // For the trace's "image" record and the summary's JSON.
  Json json() const;

 private:
  struct Mark {
    Ticks at;
    Ticks code;
    Ticks delay;
  };

  const simchip::EmulatedCore& core_;
  bool pump_on_ = false;
  std::optional<Mark> last_;
  std::optional<FillPass> pass_;
};

}  // namespace sim

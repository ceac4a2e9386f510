// The end-of-run summary: what each dosing cycle did, read off the plant
// lines and the display commands as the run went on.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sim/events.h"
#include "sim/json.h"
#include "sim/plant.h"

namespace sim {

struct ValveClosing {
  Ticks at;
  Volume level;  // in the tank at that moment
};

struct CycleRecord {
  Ticks pump_on = 0;
  std::optional<ValveClosing> coarse_closed;
  std::optional<ValveClosing> fine_closed;
  std::optional<ValveClosing> pump_off;
  std::optional<Ticks> blowout_start;
  std::optional<Ticks> blowout_end;
  int afterrun_steps = 0;  // level updates shown during the blow-out
};

class Summary : public EventSink {
 public:
  explicit Summary(const Simulation& sim) : sim_(sim) {}

  void on_pin(const PinEvent& e) override;
  void on_command(const CommandEvent& e) override;
  void on_expectation(const ExpectationResult& e) override;
  void on_reset(const ResetEvent& e) override;
  void on_core_fault(const CoreFaultEvent& e) override;
  void on_finish(const Simulation& sim) override;

  // Fault exceptions the firmware took (or lock-ups) during the run.
  std::size_t core_faults() const { return core_faults_; }

  const std::vector<CycleRecord>& cycles() const { return cycles_; }
  // Litres shown in after-runs so far: the offset the controller added.
  int afterrun_offset() const;
  Volume start_level() const { return start_level_; }
  const TotalVolume& delivered() const { return delivered_; }
  Volume end_level() const { return end_level_; }
  // The scenario's expectations in the order they were decided.
  const std::vector<ExpectationResult>& expectations() const { return expectations_; }
  std::size_t expectations_failed() const;

  // A board image run: its measurements go into the text and the JSON too.
  void set_image(const class ImageProbe* probe) { image_ = probe; }

  // The summary as text for a person.
  std::string text() const;
  // The same as JSON (sim/README.md lists the fields).
  Json json() const;

 private:
  const Simulation& sim_;
  std::vector<CycleRecord> cycles_;
  bool blowing_ = false;
  Volume start_level_ = 0;
  TotalVolume delivered_;
  Volume end_level_ = 0;
  Ticks end_ = 0;
  std::vector<ExpectationResult> expectations_;
  std::vector<std::string> chip_events_;  // a line each for the resets and faults, in order
  std::size_t core_faults_ = 0;
  const ImageProbe* image_ = nullptr;
};

}  // namespace sim

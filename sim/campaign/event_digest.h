// A run's digest built in memory from the simulation's events, as the trace
// file would give it: the records of a run kept in the trace's order (by
// time, equal times as reported) and read when asked.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/campaign/run_digest.h"
#include "sim/events.h"

namespace campaign {

class EventDigest : public sim::EventSink {
 public:
  void on_command(const sim::CommandEvent& e) override { add(e.start, Kind::command); }
  void on_frame(const sim::FrameEvent& e) override { add(e.start, Kind::other); }
  void on_serial_text(const sim::SerialTextEvent& e) override { add(e.start, Kind::other); }
  void on_pin(const sim::PinEvent& e) override;
  void on_tank(const sim::TankEvent& e) override;
  void on_expectation(const sim::ExpectationResult& e) override;
  void on_action(const sim::ActionEvent& e) override { add(e.at, Kind::other); }
  void on_fault(const sim::FaultEvent& e) override { add(e.at, Kind::other); }
  void on_reset(const sim::ResetEvent& e) override;
  void on_core_fault(const sim::CoreFaultEvent& e) override;
  void on_finish(const sim::Simulation& sim) override;

  // The digest of the records so far, ending no earlier than `end_us`.
  RunDigest digest(std::uint64_t end_us) const;

  // The actuators' changes so far, in the order they happened.
  const std::vector<OutputChange>& outputs() const { return outputs_; }
  std::size_t resets() const { return resets_; }
  std::size_t key_changes() const { return key_changes_; }
  // What dosing-sim's exit status would say of the run so far: 5 after a
  // fault exception, 3 after a failed expectation, else 0.
  int exit_status() const;

 private:
  enum class Kind : std::uint8_t { other, command, tank, reset, pin };
  struct Record {
    sim::Ticks at;
    Kind kind;
    bool value = false;
    const char* name = nullptr;  // a pin's, from the wiring's table
    double litres = 0;
  };
  void add(sim::Ticks at, Kind kind) { records_.push_back(Record{at, kind}); }

  std::vector<Record> records_;
  std::vector<OutputChange> outputs_;
  std::size_t resets_ = 0;
  std::size_t key_changes_ = 0;
  std::uint64_t core_faults_ = 0;
  std::uint64_t failed_ = 0;
};

}  // namespace campaign

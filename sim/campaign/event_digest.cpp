/*
 * Turns the simulation's events into a list of timed records and a few running counts. The counts
 * and the output list can be read at any moment of the run, while digest sorts a copy of the
 * records and feeds them to a DigestBuilder. Because digest changes nothing here, recording can go
 * on after it.
 */
#include "sim/campaign/event_digest.h"

#include <algorithm>

#include "sim/exit_status.h"
#include "sim/simulation.h"

namespace campaign {

void EventDigest::on_pin(const sim::PinEvent& e) {
  records_.push_back(Record{e.at, Kind::pin, e.value, e.name});
  // Events at 0 us stay in the records but do not count as changes of the key or of an output.
  const std::uint64_t t = simchip::to_us(e.at);
  if (t == 0) return;
  if (std::string_view(e.name) == "key") ++key_changes_;
  if (const auto out = output_named(e.name)) outputs_.push_back(OutputChange{t, *out, e.value});
}

void EventDigest::on_tank(const sim::TankEvent& e) {
  // Microlitres become litres: 250000 is kept as 0.25.
  records_.push_back(Record{e.at, Kind::tank, false, nullptr, static_cast<double>(e.microlitres) / 1e6});
}

void EventDigest::on_expectation(const sim::ExpectationResult& e) {
  add(e.at, Kind::other);
  if (!e.held) ++failed_;
}

void EventDigest::on_core_fault(const sim::CoreFaultEvent& e) {
  add(e.at, Kind::other);
  ++core_faults_;
}

void EventDigest::on_reset(const sim::ResetEvent& e) {
  add(e.at, Kind::reset);
  ++resets_;
}

// dosing-sim's last record (with the board image, the measurements) comes
// at the end.
void EventDigest::on_finish(const sim::Simulation& sim) { add(sim.now(), Kind::other); }

int EventDigest::exit_status() const {
  // A core fault outranks a failed expectation when a run has both.
  if (core_faults_ > 0) return sim::exit_status::kFirmwareFaulted;
  if (failed_ > 0) return sim::exit_status::kExpectationFailed;
  return sim::exit_status::kDone;
}

RunDigest EventDigest::digest(std::uint64_t end_us) const {
  std::vector<Record> sorted = records_;
  // Commands, frames and serial text are stamped with their start, so a record can arrive after
  // one with a later time. The sort has to be stable to keep records of equal time in the order
  // they were reported.
  std::stable_sort(sorted.begin(), sorted.end(), [](const Record& a, const Record& b) { return a.at < b.at; });
  DigestBuilder d;
  for (const Record& r : sorted) {
    const std::uint64_t t = simchip::to_us(r.at);
    switch (r.kind) {
      case Kind::other: d.record(t); break;
      case Kind::command: d.command(t); break;
      case Kind::tank: d.tank(t, r.litres); break;
      case Kind::reset: d.reset(t); break;
      case Kind::pin: d.pin(t, r.name, r.value); break;
    }
  }
  RunDigest run = d.take();
  // A run whose last record comes before end_us is stretched to it, and a longer run keeps its own
  // end.
  run.end_us = std::max(run.end_us, end_us);
  return run;
}

}  // namespace campaign

// The scenario's expectations, checked as the run goes on: an `expect` at its
// instant, a `wait ... within T` whenever what it looks at changes, until it
// holds or its time is up. Each result goes to a listener as it is known; a
// failed one does not stop the run.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/host/state_hash.h"
#include "sim/chip_names.h"
#include "sim/events.h"
#include "sim/scenario.h"

namespace sim {

class Simulation;

class Expectations {
 public:
  explicit Expectations(std::string origin) : origin_(std::move(origin)) {}

  void on_result(std::function<void(const ExpectationResult&)> listener) { listener_ = std::move(listener); }

  // The expectation `action` at `now`: decided at once, or (a wait that does
  // not hold yet) kept open; then the answer is the time at which it fails
  // unless it holds before.
  std::optional<Ticks> begin(const Action& action, const Simulation& sim, Ticks now);
  // Something the open waits look at may have changed.
  void recheck(const Simulation& sim, Ticks now);
  // The time is up for the open waits whose deadline is `now`.
  void deadline(const Simulation& sim, Ticks now);
  // The run ends at `now`: open waits fail, and so do the expectations the
  // run did not reach (`unreached`).
  void finish(const Simulation& sim, Ticks now, const std::vector<const Action*>& unreached);

  // The lowest tank volume an open wait looks for that lies above `level`,
  // so that the plant's approach to it is scheduled; nullopt if none.
  std::optional<Volume> next_tank_target(Volume level) const;
  bool any_open() const { return !open_.empty(); }

  const std::vector<ExpectationResult>& results() const { return results_; }
  std::size_t failed() const;

  // Adds its state to `hash` (a run's digest, Simulation::digest).
  void digest(simchip::StateHash& hash) const;

 private:
  struct Open {
    const Action* action;
    Ticks deadline;
  };
  void decide(const Action& action, bool held, const std::string& was, Ticks now, const char* why = nullptr);

  std::string origin_;
  std::vector<Open> open_;
  std::vector<ExpectationResult> results_;
  std::function<void(const ExpectationResult&)> listener_;
};

}  // namespace sim

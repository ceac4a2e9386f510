// A live run written down as a scenario that replays it: the scenario the run
// was given, with what the person at a live view did (key presses and
// releases, touches, fault switches: the `action` records of line 0, whose
// texts are scenario lines) inserted as lines at their virtual times.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sim/events.h"

namespace sim {

// One thing done at a live view: its virtual time and its scenario line
// without the time ("key press", "display silence on").
struct LiveLine {
  Ticks at;
  std::string text;
};

// `scenario` (the text of a scenario that parses) with `live` (in time
// order) inserted, each after every line of its time or earlier, as the run
// carried it out: a live action is taken at a sample, after the scenario's
// actions of that instant. A line written `+T` after an inserted one gets its
// time written out; a repeat block with live lines in some repetitions is
// split, those repetitions written as blocks of one with the lines in them.
// A run that went on past the scenario's end (`--until`) gets its end there;
// one that ended earlier (a quit, `--until`) a closing comment that says
// where, as the replay needs `--until` to end there too.
std::string recorded_scenario(std::string_view scenario, std::span<const LiveLine> live, Ticks run_end,
                              Ticks scenario_end);

// Collects the live actions of a run and writes the scenario that replays it.
class ScenarioRecorder : public EventSink {
 public:
  // `scenario`: the text of the scenario the run was given.
  explicit ScenarioRecorder(std::string scenario) : scenario_(std::move(scenario)) {}

  void on_action(const ActionEvent& e) override;
  void on_finish(const Simulation& sim) override;

  // After the run: the recorded scenario.
  std::string text() const;
  const std::vector<LiveLine>& live() const { return live_; }

 private:
  std::string scenario_;
  std::vector<LiveLine> live_;
  Ticks run_end_ = 0;
  Ticks scenario_end_ = 0;
};

}  // namespace sim

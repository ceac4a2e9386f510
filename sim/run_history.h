// What the browser view and the run report draw, gathered as a run goes on:
// the strip chart's points (tank volume, effective level, actuators and key)
// and the display page at every instant it changed; and the state of the
// whole station now as one JSON object.
#pragma once

#include <cstddef>
#include <deque>
#include <limits>
#include <vector>

#include "sim/events.h"
#include "sim/json.h"
#include "sim/summary.h"

namespace sim {

class RunHistory : public EventSink {
 public:
  // The chart's series, in the order of a point's fields.
  static constexpr const char* kSeries[] = {"t_s", "litres", "effective", "pump", "coarse",
                                            "fine", "blowout", "lamp", "key"};

  // `summary` gives the after-run offset that makes the effective level; both
  // must outlive the history, and `summary` must see each event first. It
  // keeps the last `points_kept` chart points, and the display frames when
  // `frames` says so.
  enum class Frames : bool { dropped, kept };
  RunHistory(const Simulation& sim, const Summary& summary,
             std::size_t points_kept = std::numeric_limits<std::size_t>::max(), Frames frames = Frames::kept)
      : sim_(sim), summary_(summary), points_kept_(points_kept), frames_kept_(frames == Frames::kept) {}

  void on_command(const CommandEvent& e) override;
  void on_pin(const PinEvent& e) override;
  void on_sample(const Simulation& sim) override;
  void on_finish(const Simulation& sim) override;

  // Chart points as arrays in kSeries order. A point is kept at every change
  // of an actuator, the key or the effective level (a level line, a step of
  // the after-run offset), and while the tank fills or drains at most once a
  // sample period, when the volume moved by at least kLitresStep. A tank set
  // at once (by kJumpLitres or more) is a step: the last point repeated at
  // that instant, then the new one.
  // The kept ones, oldest first.
  const std::deque<Json>& points() const { return points_; }
  // Points made since the start, the dropped ones with them.
  std::size_t points_made() const { return points_made_; }
  // The display page at each change: {"t_us", "page", "components": [{"name",
  // "kind", "val", "txt", "label", "x", "y", "w", "h"}]}.
  const std::vector<Json>& display_frames() const { return frames_; }

  // The station now: time, tank, level lines, actuators, the key line's
  // level, the display's faults and page and the last kConsoleTail bytes the
  // console sent.
  static Json state(const Simulation& sim, int effective_level);
  // The display's current page as in display_frames().
  static Json display_page(const Simulation& sim);

  static constexpr double kLitresStep = 0.1;
  // More than the valves let in or out in a sample period.
  static constexpr double kJumpLitres = 1.0;
  static constexpr std::size_t kConsoleTail = 2000;

 private:
  int effective() const;
  void point(bool force);
  void keep(Json point);

  const Simulation& sim_;
  const Summary& summary_;
  std::size_t points_kept_;
  std::deque<Json> points_;
  std::size_t points_made_ = 0;
  std::vector<Json> frames_;
  bool frames_kept_;
  double last_litres_ = -1;
  int last_effective_ = -1;
};

}  // namespace sim

// A whole dosing-accuracy sweep: the points of the sweep file, their batches
// on an engine (as a fault campaign's), the merge, and the results:
// sweep.jsonl (a record a point), the table and the HTML report.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/campaign/engines.h"
#include "sim/campaign/sweep_space.h"
#include "sim/campaign/sweep_stats.h"

namespace campaign {

struct SweepSettings {
  std::string sweep_file;
  std::string image;         // empty: the firmware built into this program
  std::string dir = "sweep";
  std::string classes_file;  // empty: the table built in (sim/sweeps/accuracy_classes.json)
  std::optional<std::uint64_t> cycles;   // override the sweep file's
  std::optional<double> target;
  std::optional<double> tolerance;
  std::uint64_t batch_size = 0;  // 0: about four batches a worker
  EngineSettings engine;
  std::string results;  // default DIR/sweep.jsonl
  std::string report;   // an HTML report, when set
  bool progress = false;
};

// The table of accuracy classes built into the program.
extern const std::string_view kAccuracyClasses;

struct PointResult {
  Point point;
  std::vector<double> finals;
  PointStats stats;
  std::string error;
  std::string replay;  // the command that runs the point's scenario with dosing-sim
};

PointResult point_result(const Point& point, const std::vector<CycleOutcome>& cycles, std::string error, double target,
                         const AccuracyClasses& classes);
nlohmann::ordered_json to_json(const PointResult& r);

// A Markdown table: a row a point, the swept parameters, then mean, bias,
// spread, worst deviation, settling, after-runs and class.
std::string sweep_table(const std::vector<PointResult>& results, const std::vector<Param>& swept);

// Runs the sweep; prints the table to `out`, progress and figures to `errors`.
// Returns 0, 1 when points did not come back or failed, 2 for bad input.
int run_sweep(const SweepSettings& settings, std::ostream& out, std::ostream& errors);

}  // namespace campaign

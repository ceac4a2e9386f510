// A sweep as its batches see it (sweep-plan.json in the sweep's directory:
// the points, the cycles, the board image or none), and the run of a point:
// the simulation in a forked child of the batch's process, the firmware
// going through every cycle of the point, the tank's volume read at each
// cycle's end.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/campaign/engines.h"
#include "sim/campaign/sweep_space.h"
#include "sim/campaign/sweep_stats.h"

namespace campaign {

struct SweepPlan {
  std::string dir;
  std::string image;  // empty: the firmware built into this program
  double target = 122;
  std::uint64_t cycles = 30;
  std::uint64_t batch_size = 1;
  std::vector<Point> points;

  std::string plan_path() const { return dir + "/sweep-plan.json"; }
  Batches batches() const { return Batches{dir, plan_path(), points.size(), batch_size}; }
  void save() const;
  // Throws std::runtime_error when the file cannot be read or is no sweep plan.
  static SweepPlan load(const std::string& path);
};

// The plan file is a sweep's (run-batch takes both kinds).
bool is_sweep_plan(const std::string& path);

struct PointRun {
  std::uint64_t id = 0;
  std::vector<CycleOutcome> cycles;
  std::string error;  // the run did not complete: why
};

nlohmann::json to_json(const PointRun& run);
PointRun point_run_from_json(const nlohmann::json& j);

// Runs the point's scenario in this process (once per process: the native
// firmware keeps its state in statics).
PointRun simulate_point(const Point& point, double target, std::uint64_t cycles, const std::string& image);
// The same in a forked child, so that the calling process can run many.
PointRun run_point(const Point& point, double target, std::uint64_t cycles, const std::string& image);

// Runs batch `batch` of the plan and writes its records (one PointRun each).
void run_sweep_batch(const SweepPlan& plan, std::uint64_t batch);

}  // namespace campaign

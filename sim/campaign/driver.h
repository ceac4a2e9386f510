// A whole campaign: the golden run, the cases, their batches on an engine,
// the merge, and the results (results.jsonl, the table, the report).
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "sim/campaign/case_result.h"
#include "sim/campaign/engines.h"
#include "sim/campaign/fault_space.h"

namespace campaign {

struct Settings {
  std::string scenario;
  std::string image;  // empty: the firmware built into dosing-sim (plant and display faults only)
  std::string sim;    // the dosing-sim program
  std::string dir;    // the campaign's directory
  FaultSpace space;   // from_us / to_us as given below
  std::optional<std::uint64_t> cases;  // at most this many of the space's cases (the first ones)
  std::optional<std::uint64_t> from_us;  // default: the operator's first press
  std::optional<std::uint64_t> to_us;    // default: a second after the golden run's last output change
  Limits limits;
  bool repress = true;
  bool keep_traces = false;
  bool forked = true;       // Plan::forked
  bool prune = true;        // Plan::prune
  bool early_stop = true;   // Plan::early_stop
  std::uint64_t batch_size = 0;  // 0: about four batches a worker
  EngineSettings engine;
  std::string results;  // default DIR/results.jsonl
  std::string report;   // an HTML report, when set
  bool progress = false;
};

// Runs the campaign; prints the table to `out` and progress to `progress_out`.
// Returns 0, or 1 when cases did not come back (named on `errors`).
int run_campaign(const Settings& settings, std::ostream& out, std::ostream& errors);

// The table: a row a fault model, a column an outcome.
std::string outcome_table(const std::vector<CaseResult>& results);
// "settled: 812 pruned, 40 stopped early, 148 ran to the end"
std::string settled_line(const std::vector<CaseResult>& results);

}  // namespace campaign

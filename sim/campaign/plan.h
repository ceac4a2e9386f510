// A campaign as its batches see it: what to run (dosing-sim, the board image,
// the case scenario), how to judge (the golden trace, the limits, the
// operator), and the cases, split into batches. The driver writes it as
// plan.json into the campaign's directory; each batch reads it there.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/campaign/classify.h"
#include "sim/campaign/fault_space.h"

namespace campaign {

struct Plan {
  std::string dir;          // the campaign's directory (shared by every engine's workers)
  std::string sim;          // the dosing-sim program
  std::string image;        // the board image; empty: the firmware built into dosing-sim
  std::string scenario;     // the campaign's scenario file, as given
  std::string base_text;    // the case scenario without a fault (CaseScenario::text)
  Limits limits;
  // The operator presses again a second after the pump stopped short with
  // the key held after a reset (at most kMaxRepresses times a case).
  bool repress = true;
  bool keep_traces = false;
  // How a batch runs its cases: forked from its own golden run (a worker
  // process a batch), or each in a dosing-sim process of its own.
  bool forked = true;
  // Forked: RAM flips the golden run's accesses show to be masked are not
  // run, and a case whose state comes back to the golden run's stops there.
  bool prune = true;
  bool early_stop = true;
  std::uint64_t batch_size = 1;
  std::vector<Case> cases;

  std::uint64_t batches() const { return cases.empty() ? 0 : (cases.size() + batch_size - 1) / batch_size; }
  // The indices into `cases` of batch `batch`'s cases: forked, dealt out in
  // turn (batch k holds k, k + batches(), ...), so that each batch has a
  // share of every fault model and instant and the batches take about as
  // long; else batch_size of them in a row.
  std::vector<std::uint64_t> batch_members(std::uint64_t batch) const;
  std::string plan_path() const { return dir + "/plan.json"; }
  std::string golden_trace() const { return dir + "/golden.jsonl"; }
  std::string batch_result(std::uint64_t batch) const;  // DIR/batches/K.jsonl
  std::string case_scenario(std::uint64_t id) const;    // DIR/cases/ID.scn, the replay file
  std::string case_trace(std::uint64_t id) const;       // DIR/traces/ID.jsonl
  // The command line that replays a case.
  std::string replay_command(std::uint64_t id) const;

  void save() const;
  // Throws std::runtime_error when the file cannot be read or is no plan.
  static Plan load(const std::string& path);
};

inline constexpr int kMaxRepresses = 3;

}  // namespace campaign

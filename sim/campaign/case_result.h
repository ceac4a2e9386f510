// One case's result as results.jsonl holds it, and the check that a
// campaign's batches brought every case back exactly once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/campaign/classify.h"
#include "sim/campaign/fault_space.h"

namespace campaign {

// How a case came to its outcome: masked by the golden run's memory
// accesses without a run, stopped once its state was the golden run's again,
// or run to the scenario's end.
enum class Settled : std::uint8_t { pruned, stopped_early, ran };
inline constexpr int kSettledCount = 3;
std::string_view name_of(Settled settled);  // "pruned", "stopped early", "ran to the end"
std::optional<Settled> settled_named(std::string_view name);

struct CaseResult {
  Case c;
  Outcome outcome = Outcome::twin_error;
  std::optional<std::uint64_t> time_to_safe_us;
  double final_litres = 0;
  double peak_litres = 0;
  std::optional<Divergence> first_divergence;
  int exit_status = 0;
  int represses = 0;  // the operator's extra presses
  Settled settled = Settled::ran;
  std::string reason;
  std::string replay;  // the command that replays the case
};

nlohmann::ordered_json to_json(const CaseResult& r);
// Throws std::runtime_error for a record that lacks a field.
CaseResult result_from_json(const nlohmann::json& j);

struct Merged {
  std::vector<CaseResult> results;       // by case id, each once
  std::vector<std::uint64_t> missing;    // ids no batch brought back
  std::vector<std::uint64_t> duplicated; // ids that came back more than once
  std::vector<std::uint64_t> unknown;    // ids beyond the campaign's cases
  bool complete() const { return missing.empty() && duplicated.empty() && unknown.empty(); }
  std::string problems() const;          // one line each, empty when complete
};

// Collects the records of `lines` (JSON Lines of every batch, in any order)
// for a campaign of `cases` cases (ids 0 .. cases - 1).
Merged merge(const std::vector<std::string>& lines, std::uint64_t cases);

}  // namespace campaign

// A case's outcome, judged against the golden (fault-free) run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sim/campaign/fault_space.h"
#include "sim/campaign/run_digest.h"

namespace campaign {

enum class Outcome : std::uint8_t { masked, safe, recovered, wrong_dose, hazard, hang, twin_error };
inline constexpr int kOutcomeCount = 7;
std::string_view name_of(Outcome outcome);  // "wrong dose", "twin error", ...
std::optional<Outcome> outcome_named(std::string_view name);

struct Limits {
  double margin_litres = 2.0;     // above the golden final volume: an overfill
  double tolerance_litres = 1.0;  // from the golden final volume: still the right dose
};

// What the golden run sets as the measure of a case.
struct Golden {
  RunDigest run;
  // The longest the pump or a fill valve may stay on with the key released:
  // the golden run's longest span from a key release to the end of the
  // blow-out that follows it (the after-run and blow-out), at least 100 ms.
  std::uint64_t released_on_limit_us = 0;
  explicit Golden(RunDigest golden);
};

struct Divergence {
  std::uint64_t t_us;
  std::string golden;  // what the golden run did there ("pump on at 1.018847s", "end")
  std::string run;     // what the case did
};

struct Verdict {
  Outcome outcome = Outcome::twin_error;
  std::optional<std::uint64_t> time_to_safe_us;  // from the injection to the safe state or reset
  std::optional<Divergence> first_divergence;
  std::string reason;  // one sentence: why this outcome
};

// dosing-sim's statuses that end a run normally: done, an expectation
// failed (a fault usually breaks some), the firmware faulted.
bool run_completed(int exit_status);

// Whether the key is held at `t`.
bool key_pressed_at(const RunDigest& run, std::uint64_t t);

Verdict classify(const Golden& golden, const RunDigest& run, const Fault& fault, const Limits& limits);

}  // namespace campaign

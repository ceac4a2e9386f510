// One batch of a campaign: its cases run one after another with dosing-sim,
// each judged against the golden run; the results go to the batch's file.
#pragma once

#include <cstdint>

#include "sim/campaign/case_result.h"
#include "sim/campaign/case_scenario.h"
#include "sim/campaign/plan.h"

namespace campaign {

// Runs a case (its scenario written to the plan's case file, with the
// operator's extra presses as the plan allows) and judges it.
CaseResult run_case(const Plan& plan, const Golden& golden, const CaseScenario& base, const Case& c);

// Runs batch `batch` of the plan and writes its records; throws
// std::runtime_error when the batch does not exist or a file fails.
void run_batch(const Plan& plan, std::uint64_t batch);

// A run's trace as the classifier takes it, ending at the scenario's end.
RunDigest read_run(const std::string& trace_path, const CaseScenario& scenario);

// Runs dosing-sim on `scenario_path` with a trace to `trace_path`; returns
// its exit status, its last line on stderr in `message`.
int run_sim(const Plan& plan, const std::string& scenario_path, const std::string& trace_path, std::string& message);

}  // namespace campaign

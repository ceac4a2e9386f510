// One batch of a campaign: its cases run one after another (forked from the
// batch's golden run, or each with dosing-sim), each judged against the
// golden run; the results go to the batch's file. What both ways share:
// the operator's extra presses, the verdict, the case's scenario file.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "sim/campaign/case_result.h"
#include "sim/campaign/case_scenario.h"
#include "sim/campaign/plan.h"

namespace campaign {

// A person lets go and presses again this long after the pump stopped short.
inline constexpr std::uint64_t kRepressPause = 1'000'000;

// The instant after `after_us` at which the operator lets go of the key, to
// press it again kRepressPause later: after a reset the controller doses
// again only after a new press, so when the pump went off with the key held
// after a reset and the dose fell short, a person at the key would. None
// when the plan does not allow it or the case had its kMaxRepresses.
std::optional<std::uint64_t> repress_at(const Plan& plan, const Golden& golden, const CaseScenario& base,
                                        const RunDigest& run, std::uint64_t after_us, int represses);
// The release at `at_us` and the press (the scenario's hold) after the pause.
void add_repress(CaseScenario& scenario, const CaseScenario& base, std::uint64_t at_us);

// Fills the verdict of `run` into `result`.
void judge(CaseResult& result, const Plan& plan, const Golden& golden, const RunDigest& run);

// The file that replays a case: `scenario` (the base with the case's lines)
// under a comment naming the case.
std::string case_file_text(const Plan& plan, const Case& c, const CaseScenario& scenario);
// The header line a scenario with a fault of `model` needs (the board
// image's), or nothing.
std::string_view needs_image_line(Model model);

// Writes the file that replays case `id` (Plan::case_scenario), unless the
// campaign wrote it: a forked campaign writes the file of every case that is
// not masked (with the operator's extra presses), and a masked case needs
// none. Returns its path; throws std::runtime_error for an unknown case.
std::string write_case_file(const Plan& plan, std::uint64_t id);

// The cases of batch `batch`; throws std::runtime_error when it does not exist.
std::vector<Case> batch_cases(const Plan& plan, std::uint64_t batch);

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

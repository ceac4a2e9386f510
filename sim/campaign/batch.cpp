/*
 * Runs the fault cases of a campaign, one batch at a time. Each case is the base scenario plus one
 * fault: it is written to a file and run in the simulator, and its trace is judged against the
 * golden run. When a reset cut the dose short, the case may run again with the key let go and
 * pressed once more.
 */
#include "sim/campaign/batch.h"

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "sim/campaign/files.h"
#include "sim/campaign/forked_batch.h"
#include "sim/text_util.h"

namespace campaign {

namespace {

// Returns an empty string when the file cannot be opened or has only empty lines.
std::string last_line(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::string last;
  while (std::getline(in, line)) {
    if (!line.empty()) last = line;
  }
  return last;
}

}  // namespace

// After a reset the controller doses again only after the key is let go and
// pressed again: the instant, after `after_us`, at which the pump went off
// with the key still held after a reset, when the dose fell short.
std::optional<std::uint64_t> repress_at(const Plan& plan, const Golden& golden, const CaseScenario& base,
                                        const RunDigest& run, std::uint64_t after_us, int represses) {
  if (!plan.repress || represses >= kMaxRepresses) return std::nullopt;
  // With 10 litres in the golden run and a tolerance of 0.5, a run of 9.5 or more needs no new
  // press.
  if (run.resets.empty() || run.final_litres >= golden.run.final_litres - plan.limits.tolerance_litres) return std::nullopt;
  for (const OutputChange& c : run.outputs) {
    // Changes up to and including after_us are skipped, so a rerun does not pick the pump-off
    // already answered.
    if (c.t_us <= after_us || c.output != Output::pump || c.on || c.t_us < run.resets.front()) continue;
    if (!key_pressed_at(run, c.t_us)) continue;
    // The new press must fall before the base scenario ends; if it does not, later changes are not
    // tried.
    if (c.t_us + kRepressPause < base.end_us()) return c.t_us;
    return std::nullopt;
  }
  return std::nullopt;
}

void add_repress(CaseScenario& scenario, const CaseScenario& base, std::uint64_t at_us) {
  scenario.add(at_us, "key release");
  scenario.add(at_us + kRepressPause, base.hold().empty() ? "key press" : base.hold());
}

// Reads the fault from result.c, so the case must be stored there first.
void judge(CaseResult& result, const Plan& plan, const Golden& golden, const RunDigest& run) {
  const Verdict v = classify(golden, run, result.c.fault, plan.limits);
  result.outcome = v.outcome;
  result.time_to_safe_us = v.time_to_safe_us;
  result.first_divergence = v.first_divergence;
  result.reason = v.reason;
  result.final_litres = run.final_litres;
  result.peak_litres = run.peak_litres;
}

std::string case_file_text(const Plan& plan, const Case& c, const CaseScenario& scenario) {
  return fmt::format("# case {} of the campaign on {}: {} at {}\n{}\n", c.id, plan.scenario, c.fault.action,
                     scenario_time(c.fault.at_us), needs_image_line(c.fault.model)) +
         scenario.text();
}

std::string_view needs_image_line(Model model) {
  // The table is indexed by the enum's value, so its order must follow Model.
  return models()[static_cast<int>(model)].needs_image ? "# needs: image\n" : "";
}

std::string write_case_file(const Plan& plan, std::uint64_t id) {
  if (id >= plan.cases.size()) throw std::runtime_error(fmt::format("no case {} (the campaign has {})", id, plan.cases.size()));
  const std::string path = plan.case_scenario(id);
  // An existing file is kept: run_case may have left added key presses in it, which the text built
  // below lacks.
  if (std::filesystem::exists(path)) return path;
  const Case& c = plan.cases[id];
  CaseScenario scenario = CaseScenario::from_text(plan.base_text, plan.scenario);
  scenario.add(c.fault.at_us, c.fault.action);
  make_directories(plan.dir + "/cases");
  write_file_atomically(path, case_file_text(plan, c, scenario));
  return path;
}

RunDigest read_run(const std::string& trace_path, const CaseScenario& scenario) {
  RunDigest run = read_digest_file(trace_path);
  run.end_us = std::max(run.end_us, scenario.end_us());  // a native run's last record may come before its end
  return run;
}

int run_sim(const Plan& plan, const std::string& scenario_path, const std::string& trace_path, std::string& message) {
  std::vector<std::string> argv = {plan.sim, "--view", "none", "--scenario", scenario_path, "--trace", trace_path};
  if (!plan.image.empty()) {
    argv.push_back("--image");
    argv.push_back(plan.image);
  }
  const std::string errors = trace_path + ".stderr";
  const int status = run_program(argv, errors);
  message = last_line(errors);
  std::filesystem::remove(errors);
  return status;
}

CaseResult run_case(const Plan& plan, const Golden& golden, const CaseScenario& base, const Case& c) {
  CaseScenario scenario = base;
  scenario.add(c.fault.at_us, c.fault.action);
  CaseResult result;
  result.c = c;
  result.replay = plan.replay_command(c.id);
  const std::string scenario_path = plan.case_scenario(c.id);
  const std::string trace_path = plan.case_trace(c.id);
  // The search for a pump-off starts after the fault and moves on with each new press.
  std::uint64_t after = c.fault.at_us;
  for (;;) {
    // Each pass runs the whole scenario again and overwrites the case file, so the file left
    // behind is the one last run, added presses included.
    write_file_atomically(scenario_path, case_file_text(plan, c, scenario));
    std::string message;
    result.exit_status = run_sim(plan, scenario_path, trace_path, message);
    if (!run_completed(result.exit_status)) {
      result.outcome = Outcome::twin_error;
      result.reason = fmt::format("dosing-sim ended with status {}: {}", result.exit_status, message);
      break;
    }
    RunDigest run;
    try {
      // A trace that cannot be read fails this case alone; the batch goes on.
      run = read_run(trace_path, scenario);
    } catch (const std::exception& e) {
      result.outcome = Outcome::twin_error;
      result.reason = e.what();
      break;
    }
    // kMaxRepresses bounds the loop, as each pass that continues raises represses by one.
    if (const auto again = repress_at(plan, golden, base, run, after, result.represses)) {
      add_repress(scenario, base, *again);
      after = *again;
      ++result.represses;
      continue;
    }
    judge(result, plan, golden, run);
    break;
  }
  // Failed cases come here too: their trace is removed as well, while the scenario file stays.
  if (!plan.keep_traces) std::filesystem::remove(trace_path);
  return result;
}

std::vector<Case> batch_cases(const Plan& plan, std::uint64_t batch) {
  if (batch >= plan.batches()) {
    throw std::runtime_error(fmt::format("batch {} does not exist (the campaign has {})", batch, plan.batches()));
  }
  std::vector<Case> cases;
  for (const std::uint64_t i : plan.batch_members(batch)) cases.push_back(plan.cases[i]);
  return cases;
}

void run_batch(const Plan& plan, std::uint64_t batch) {
  if (plan.forked) {
    run_forked_batch(plan, batch);
    return;
  }
  const std::vector<Case> cases = batch_cases(plan, batch);
  const CaseScenario base = CaseScenario::from_text(plan.base_text, plan.scenario);
  // The golden run is read once for the whole batch, so its trace must exist by now.
  const Golden golden(read_run(plan.golden_trace(), base));
  std::string out;
  // Results stay in memory until the last case is done: an exception on the way leaves the result
  // file unwritten.
  for (const Case& c : cases) out += to_json(run_case(plan, golden, base, c)).dump() + "\n";
  write_file_atomically(plan.batch_result(batch), out);
}

}  // namespace campaign

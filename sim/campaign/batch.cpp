#include "sim/campaign/batch.h"

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "sim/campaign/files.h"
#include "sim/text_util.h"

namespace campaign {

namespace {

constexpr std::uint64_t kRepressPause = 1'000'000;  // a person lets go and presses again a second later

// After a reset the controller doses again only after the key is let go and
// pressed again: the instant, after `after_us`, at which the pump went off
// with the key still held after a reset, when the dose fell short.
std::optional<std::uint64_t> stopped_short(const RunDigest& run, const Golden& golden, const Limits& limits,
                                           std::uint64_t after_us) {
  if (run.resets.empty() || run.final_litres >= golden.run.final_litres - limits.tolerance_litres) return std::nullopt;
  for (const OutputChange& c : run.outputs) {
    if (c.t_us <= after_us || c.output != Output::pump || c.on || c.t_us < run.resets.front()) continue;
    if (key_pressed_at(run, c.t_us)) return c.t_us;
  }
  return std::nullopt;
}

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
  std::uint64_t after = c.fault.at_us;
  // A fault of the core makes the case a scenario that needs the board image.
  const char* needs = models()[static_cast<int>(c.fault.model)].needs_image ? "# needs: image\n" : "";
  for (;;) {
    write_file_atomically(scenario_path, fmt::format("# case {} of the campaign on {}: {} at {}\n{}\n", c.id, plan.scenario,
                                                     c.fault.action, scenario_time(c.fault.at_us), needs) +
                                             scenario.text());
    std::string message;
    result.exit_status = run_sim(plan, scenario_path, trace_path, message);
    if (!run_completed(result.exit_status)) {
      result.outcome = Outcome::twin_error;
      result.reason = fmt::format("dosing-sim ended with status {}: {}", result.exit_status, message);
      break;
    }
    RunDigest run;
    try {
      run = read_run(trace_path, scenario);
    } catch (const std::exception& e) {
      result.outcome = Outcome::twin_error;
      result.reason = e.what();
      break;
    }
    const auto again = plan.repress ? stopped_short(run, golden, plan.limits, after) : std::nullopt;
    if (again && result.represses < kMaxRepresses && *again + kRepressPause < scenario.end_us()) {
      scenario.add(*again, "key release");
      scenario.add(*again + kRepressPause, base.hold().empty() ? "key press" : base.hold());
      after = *again;
      ++result.represses;
      continue;
    }
    const Verdict v = classify(golden, run, c.fault, plan.limits);
    result.outcome = v.outcome;
    result.time_to_safe_us = v.time_to_safe_us;
    result.first_divergence = v.first_divergence;
    result.reason = v.reason;
    result.final_litres = run.final_litres;
    result.peak_litres = run.peak_litres;
    break;
  }
  if (!plan.keep_traces) std::filesystem::remove(trace_path);
  return result;
}

void run_batch(const Plan& plan, std::uint64_t batch) {
  if (batch >= plan.batches()) {
    throw std::runtime_error(fmt::format("batch {} does not exist (the campaign has {})", batch, plan.batches()));
  }
  const CaseScenario base = CaseScenario::from_text(plan.base_text, plan.scenario);
  const Golden golden(read_run(plan.golden_trace(), base));
  std::string out;
  const std::uint64_t first = batch * plan.batch_size;
  const std::uint64_t last = std::min<std::uint64_t>(first + plan.batch_size, plan.cases.size());
  for (std::uint64_t i = first; i < last; ++i) {
    out += to_json(run_case(plan, golden, base, plan.cases[i])).dump() + "\n";
  }
  write_file_atomically(plan.batch_result(batch), out);
}

}  // namespace campaign

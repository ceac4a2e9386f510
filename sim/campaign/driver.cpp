/*
 * Carries a campaign from its settings to its results. run_campaign builds the plan, runs the
 * fault-free scenario to get the golden run, derives the cases from it and has run_batches work
 * through them. The batches hand their records over as files in the plan's directory, which are
 * then read, merged, written out and summed up in tables. The plan is filled step by step and
 * saved only when complete, so the order of these steps matters.
 */
#include "sim/campaign/driver.h"

#include <unistd.h>

#include <fmt/format.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <stdexcept>

#include "sim/campaign/batch.h"
#include "sim/campaign/campaign_report.h"
#include "sim/campaign/files.h"
#include "sim/campaign/progress_bar.h"
#include "sim/text_util.h"

namespace campaign {

namespace {

// A file that cannot be opened gives no lines, so its cases turn up as missing in merge.
std::vector<std::string> read_lines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

}  // namespace

std::string outcome_table(const std::vector<CaseResult>& results) {
  std::map<Model, std::array<std::uint64_t, kOutcomeCount>> rows;
  std::array<std::uint64_t, kOutcomeCount> total{};
  for (const CaseResult& r : results) {
    ++rows[r.c.fault.model][static_cast<int>(r.outcome)];
    ++total[static_cast<int>(r.outcome)];
  }
  std::string out = fmt::format("{:<14}", "fault model");
  for (int o = 0; o < kOutcomeCount; ++o) out += fmt::format(" {:>10}", name_of(static_cast<Outcome>(o)));
  out += fmt::format(" {:>7}\n", "cases");
  const auto row = [&](std::string_view name, const std::array<std::uint64_t, kOutcomeCount>& counts) {
    std::uint64_t sum = 0;
    out += fmt::format("{:<14}", name);
    for (const std::uint64_t n : counts) {
      out += fmt::format(" {:>10}", n);
      sum += n;
    }
    out += fmt::format(" {:>7}\n", sum);
  };
  for (const auto& [model, counts] : rows) row(name_of(model), counts);
  row("all", total);
  return out;
}

std::string settled_line(const std::vector<CaseResult>& results) {
  std::array<std::uint64_t, kSettledCount> counts{};
  for (const CaseResult& r : results) ++counts[static_cast<int>(r.settled)];
  std::string out = "settled:";
  for (int s = 0; s < kSettledCount; ++s) {
    // Gives, for example, settled: 3 pruned, 5 stopped early, 2 ran to the end.
    out += fmt::format("{} {} {}", s == 0 ? "" : ",", counts[s], name_of(static_cast<Settled>(s)));
  }
  return out + "\n";
}

// Returns 0 when every case came back once, 1 when merge found problems, 2 when the campaign could
// not start.
int run_campaign(const Settings& settings, std::ostream& out, std::ostream& errors) {
  Plan plan;
  plan.dir = std::filesystem::absolute(settings.dir).string();
  plan.sim = std::filesystem::absolute(settings.sim).string();
  plan.image = settings.image.empty() ? "" : std::filesystem::absolute(settings.image).string();
  plan.scenario = settings.scenario;
  plan.limits = settings.limits;
  plan.repress = settings.repress;
  plan.keep_traces = settings.keep_traces;
  plan.forked = settings.forked;
  plan.prune = settings.prune;
  plan.early_stop = settings.early_stop;
  for (const char* sub : {"", "/cases", "/traces", "/batches"}) make_directories(plan.dir + sub);
  // Without resume, records left from an earlier campaign must go: the merge below reads the batch
  // files by number and would take them for new ones.
  if (!settings.engine.resume) {
    std::filesystem::remove_all(plan.dir + "/batches");
    std::filesystem::remove(plan.dir + "/parallel.joblog");
    make_directories(plan.dir + "/batches");
  }

  const CaseScenario base = CaseScenario::from_text(sim::read_text_file(settings.scenario), settings.scenario);
  // The golden run uses the rewritten text too, so it differs from a case only in the lines a case
  // adds.
  plan.base_text = base.text();
  const std::string golden_scenario = plan.dir + "/golden.scn";
  write_file_atomically(golden_scenario, plan.base_text);
  std::string message;
  const int golden_status = run_sim(plan, golden_scenario, plan.golden_trace(), message);
  // Status 5, the firmware faulted, is fine for a case but not for the run that serves as the
  // measure.
  if (golden_status != 0 && golden_status != 3) {
    errors << fmt::format("dosing-campaign: the golden run failed (status {}): {}\n", golden_status, message);
    return 2;
  }
  const Golden golden(read_run(plan.golden_trace(), base));

  FaultSpace space = settings.space;
  space.from_us = settings.from_us.value_or(base.first_hold_us());
  // Ends 1 s after the last activity but before the scenario's end: activity until 20 s and an end
  // at 20.5 s give 20.499999 s.
  space.to_us = settings.to_us.value_or(std::min(golden.run.last_activity_us + 1'000'000, base.end_us() - 1));
  for (const Model m : space.models) {
    if (models()[static_cast<int>(m)].needs_image && plan.image.empty()) {
      errors << fmt::format("dosing-campaign: the fault model {} needs the board image (--image)\n", name_of(m));
      return 2;
    }
  }
  plan.cases = generate(space);
  // Drops cases from the tail, because merge expects ids from 0 to size - 1.
  if (settings.cases && plan.cases.size() > *settings.cases) plan.cases.resize(*settings.cases);
  // A forked batch runs the golden run (twice: once recording) before its
  // cases: about two batches a worker; a batch of dosing-sim processes costs
  // nothing of its own, about four.
  plan.batch_size = settings.batch_size != 0 ? settings.batch_size
                                             : auto_batch_size(plan.cases.size(), settings.engine, plan.forked ? 2 : 4);
  plan.save();

  std::optional<ProgressBar> bar;
  if (settings.progress) bar.emplace(errors, plan.cases.size());
  const std::string engine_error =
      run_batches(plan, settings.engine, [&](std::uint64_t done) {
        if (bar) bar->update(done);
      });
  if (bar) bar->finish();
  // Not a reason to stop: whatever the batches wrote is still merged, and the status follows from
  // that.
  if (!engine_error.empty()) errors << "dosing-campaign: " << engine_error << "\n";

  std::vector<std::string> lines;
  for (std::uint64_t b = 0; b < plan.batches(); ++b) {
    const auto batch = read_lines(plan.batch_result(b));
    lines.insert(lines.end(), batch.begin(), batch.end());
  }
  const Merged merged = merge(lines, plan.cases.size());
  std::string records;
  // In case id order, one record each, whichever batch finished first.
  for (const CaseResult& r : merged.results) records += to_json(r).dump() + "\n";
  const std::string results_path = settings.results.empty() ? plan.dir + "/results.jsonl" : settings.results;
  write_file_atomically(results_path, records);
  out << fmt::format("{} cases on {}, golden run: {:.3f} l\n", plan.cases.size(), settings.scenario,
                     golden.run.final_litres);
  out << outcome_table(merged.results);
  out << settled_line(merged.results);
  if (!settings.report.empty()) write_file_atomically(settings.report, campaign_report(plan, golden, merged.results));
  // The results and the report are already written by now, with the cases that did come back.
  if (!merged.complete()) {
    errors << "dosing-campaign: " << merged.problems();
    return 1;
  }
  return 0;
}

}  // namespace campaign

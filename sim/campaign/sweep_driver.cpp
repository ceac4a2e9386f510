/*
 * Turns a sweep file into a saved plan, has an engine run the plan's batches, and merges their
 * result files into records, a table and an optional report. The plan is the link between the two
 * halves: batches are handed its path, and the merge walks its points to see which ones came back.
 * Directories, plan and scenario files must therefore exist before the engine starts. A point that
 * failed or is absent still gets a record, so the outputs cover the whole plan.
 */
#include "sim/campaign/sweep_driver.h"

#include <sys/resource.h>

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>

#include "sim/campaign/files.h"
#include "sim/campaign/progress_bar.h"
#include "sim/campaign/sweep_report.h"
#include "sim/campaign/sweep_run.h"
#include "sim/text_util.h"

namespace campaign {

namespace {

// RUSAGE_CHILDREN counts children that have ended and been waited for, so the difference between a
// call before the engine runs and one after it is the batches' CPU time. User and system time are
// added: 12.5 s and 0.25 s give 12.75.
double children_cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

std::string value_text(double v) { return fmt::format("{:g}", v); }

}  // namespace

// The cycles may be empty (a point that did not come back) or partial (a run that failed midway);
// the error text, not the number of cycles, marks a failure.
PointResult point_result(const Point& point, const std::vector<CycleOutcome>& cycles, std::string error, double target,
                         const AccuracyClasses& classes) {
  PointResult r;
  r.point = point;
  for (const CycleOutcome& c : cycles) r.finals.push_back(c.final_litres);
  r.stats = point_stats(cycles, target, classes);
  r.error = std::move(error);
  return r;
}

nlohmann::ordered_json to_json(const PointResult& r) {
  nlohmann::ordered_json j;
  j["id"] = r.point.id;
  nlohmann::ordered_json at;
  // Keyed by parameter name rather than by index, so a record can be read without knowing the
  // order of Param.
  for (int p = 0; p < kParamCount; ++p) at[std::string(param_infos()[p].name)] = r.point.at[p];
  j["at"] = at;
  j["noise_seed"] = r.point.noise_seed;
  j["cycles"] = r.stats.cycles;
  j["mean_litres"] = r.stats.mean;
  j["bias_litres"] = r.stats.bias;
  j["sd_litres"] = r.stats.sd;
  j["worst_litres"] = r.stats.worst;
  j["settle_cycles"] = r.stats.settle_cycles;
  j["afterruns"] = r.stats.afterruns;
  j["final_offset"] = r.stats.final_offset;
  j["class"] = class_name(r.stats.class_factor);
  // Null when the point has no class factor.
  j["class_factor"] = r.stats.class_factor ? nlohmann::ordered_json(*r.stats.class_factor) : nlohmann::ordered_json();
  j["finals"] = r.finals;
  j["offsets"] = r.stats.offsets;
  j["error"] = r.error;
  j["replay"] = r.replay;
  return j;
}

// Header and rule grow together, one column a swept parameter between the id and seven fixed
// columns. A row must fill the same number of cells or the Markdown table breaks.
std::string sweep_table(const std::vector<PointResult>& results, const std::vector<Param>& swept) {
  std::string head = "| point |";
  std::string rule = "|---:|";
  for (const Param p : swept) {
    head += fmt::format(" {} ({}) |", info(p).name, info(p).unit);
    rule += "---:|";
  }
  head += " mean (l) | bias (l) | spread, sd (l) | worst (l) | offset settles after | after-runs | class |\n";
  rule += "---:|---:|---:|---:|---:|---:|:---|\n";
  std::string out = head + rule;
  for (const PointResult& r : results) {
    out += fmt::format("| {} |", r.point.id);
    for (const Param p : swept) out += " " + value_text(r.point.at[static_cast<int>(p)]) + " |";
    if (!r.error.empty()) {
      // The message takes the first of the seven result cells and six blank ones follow.
      out += fmt::format(" failed: {} | | | | | | |\n", r.error);
      continue;
    }
    const PointStats& s = r.stats;
    // The bias carries its sign even when positive, as +0.120. A settling count of 0 prints "never
    // raised", 1 prints "1 cycle" and 5 prints "5 cycles".
    out += fmt::format(" {:.3f} | {:+.3f} | {:.3f} | {:.3f} | {} | {} | {} |\n", s.mean, s.bias, s.sd, s.worst,
                       s.settle_cycles == 0 ? std::string("never raised") : fmt::format("{} cycle{}", s.settle_cycles, s.settle_cycles == 1 ? "" : "s"),
                       s.afterruns, class_name(s.class_factor));
  }
  return out;
}

int run_sweep(const SweepSettings& settings, std::ostream& out, std::ostream& errors) {
  Sweep sweep = Sweep::parse(sim::read_text_file(settings.sweep_file), settings.sweep_file);
  // Overrides go in before the plan copies target and cycles, so batches, scenario files and
  // report agree on them.
  if (settings.cycles) sweep.cycles = *settings.cycles;
  if (settings.target) sweep.target = *settings.target;
  if (settings.tolerance) sweep.tolerance = *settings.tolerance;
  const AccuracyClasses classes = settings.classes_file.empty()
                                      ? AccuracyClasses::from_json(nlohmann::json::parse(kAccuracyClasses))
                                      : AccuracyClasses::load(settings.classes_file);

  SweepPlan plan;
  // Absolute paths keep the saved plan and the replay commands independent of the working
  // directory. An empty image stays empty, because that is what selects the built-in firmware.
  plan.dir = std::filesystem::absolute(settings.dir).string();
  plan.image = settings.image.empty() ? "" : std::filesystem::absolute(settings.image).string();
  plan.target = sweep.target;
  plan.cycles = sweep.cycles;
  plan.points = points(sweep);
  plan.batch_size = settings.batch_size != 0 ? settings.batch_size : auto_batch_size(plan.points.size(), settings.engine);
  make_directories(plan.dir);
  // Results of an earlier run would otherwise be merged as if they belonged to this plan; a
  // resumed run keeps them.
  if (!settings.engine.resume) std::filesystem::remove_all(plan.dir + "/batches");
  make_directories(plan.dir + "/batches");
  make_directories(plan.dir + "/points");
  plan.save();
  // Each point's scenario, for dosing-sim to run it again on its own.
  const std::string sim = (std::filesystem::path(settings.engine.self).parent_path() / "dosing-sim").string();
  const auto point_file = [&](const Point& p) { return fmt::format("{}/points/{}.scn", plan.dir, p.id); };
  for (const Point& p : plan.points) write_file_atomically(point_file(p), point_scenario(p, plan.target, plan.cycles));
  const auto replay = [&](const Point& p) {
    return shell_quote(sim) + (plan.image.empty() ? "" : " --image " + shell_quote(plan.image)) +
           " --view none --scenario " + shell_quote(point_file(p));
  };

  const std::uint64_t total_cycles = plan.points.size() * plan.cycles;
  std::optional<ProgressBar> bar;
  if (settings.progress) bar.emplace(errors, total_cycles, "cycles");
  const double cpu_before = children_cpu_seconds();
  const auto start = std::chrono::steady_clock::now();
  // The engine counts finished points while the bar counts cycles: 12 points of 30 cycles show as
  // 360. An engine error is printed and the merge still goes on with whatever results exist.
  const std::string engine_error = run_batches(plan.batches(), settings.engine, [&](std::uint64_t done) {
    if (bar) bar->update(done * plan.cycles);
  });
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = children_cpu_seconds() - cpu_before;
  if (bar) bar->finish();
  if (!engine_error.empty()) errors << "dosing-campaign: " << engine_error << "\n";

  // The merge: every point once, by id.
  std::map<std::uint64_t, PointRun> runs;
  // A batch without a result file reads as empty, and its points are then counted as missing.
  for (std::uint64_t b = 0; b < plan.batches().count(); ++b) {
    std::ifstream in(plan.batches().result(b));
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty()) continue;
      const nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
      if (j.is_discarded()) throw std::runtime_error("a point's line is no JSON: " + line.substr(0, 80));
      PointRun run = point_run_from_json(j);
      // emplace keeps the first record of an id and drops a later duplicate.
      runs.emplace(run.id, std::move(run));
    }
  }
  std::vector<PointResult> results;
  std::uint64_t missing = 0;
  std::uint64_t failed = 0;
  // Walking the plan instead of the records keeps the results in the plan's order and exposes the
  // missing points.
  for (const Point& p : plan.points) {
    const auto found = runs.find(p.id);
    if (found == runs.end()) {
      ++missing;
      results.push_back(point_result(p, {}, "did not come back", sweep.target, classes));
    } else {
      if (!found->second.error.empty()) ++failed;
      results.push_back(point_result(p, found->second.cycles, found->second.error, sweep.target, classes));
    }
    results.back().replay = replay(p);
  }
  std::string records;
  // dump() without an indent escapes line breaks inside strings, so a record stays on one line.
  for (const PointResult& r : results) records += to_json(r).dump() + "\n";
  write_file_atomically(settings.results.empty() ? plan.dir + "/sweep.jsonl" : settings.results, records);

  const std::string mode = plan.image.empty() ? "native" : "image";
  out << fmt::format("{} points x {} cycles on {} ({}), target {:g} l; classes: {}\n\n", plan.points.size(), plan.cycles,
                     settings.sweep_file, mode, sweep.target, classes.source());
  out << sweep_table(results, sweep.swept());
  // The rate divides by CPU time, not wall time: 3000 cycles in 60 CPU seconds give 50, however
  // many workers shared them. It prints 0 when no child time was measured.
  errors << fmt::format("dosing-campaign: {} cycles in {:.2f} s ({}, {} workers): {:.0f} cycles per core-second\n",
                        total_cycles, wall, mode, settings.engine.jobs == 0 ? default_jobs() : settings.engine.jobs,
                        cpu > 0 ? static_cast<double>(total_cycles) / cpu : 0.0);
  if (!settings.report.empty()) write_file_atomically(settings.report, sweep_report(sweep, classes, mode, results));
  // Checked last, so records, table and report are written even when the status is 1.
  if (missing > 0 || failed > 0) {
    errors << fmt::format("dosing-campaign: {} points did not come back, {} failed\n", missing, failed);
    return 1;
  }
  return 0;
}

}  // namespace campaign

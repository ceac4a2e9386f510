// dosing-campaign: fault-injection campaigns on the digital twin. Runs a
// scenario fault-free once, then once per fault of a fault space, each case
// one scenario line more, and classifies each by what the tank did.
//   dosing-campaign --scenario FILE --image ELF --faults MODEL,... [options]
//   dosing-campaign --sweep FILE [--image ELF] [options]       (a dosing-accuracy sweep)
//   dosing-campaign run-batch --plan DIR/plan.json --batch K   (what the engines run)
//   dosing-campaign case-file --plan DIR/plan.json --case ID   (a case's replay file)
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>

#include "sim/campaign/batch.h"
#include "sim/campaign/driver.h"
#include "sim/campaign/files.h"
#include "sim/campaign/forked_batch.h"
#include "sim/campaign/sweep_cli.h"
#include "sim/campaign/sweep_run.h"
#include "sim/input_error.h"
#include "sim/scenario.h"

namespace {

// "0x20000000:0x200002ff" as a range of addresses.
std::string read_range(const std::string& text, campaign::Range& range) {
  // The result is the problem to report, empty when the range was read. Base 0 lets stoul take
  // 0x-prefixed hex as well as decimal. Equal ends make a valid range. `range` may already be
  // changed when a problem comes back, so the caller must not go on with it.
  const std::size_t colon = text.find(':');
  if (colon == std::string::npos) return "expected FIRST:LAST, e.g. 0x20000000:0x200002ff";
  try {
    range.first = static_cast<std::uint32_t>(std::stoul(text.substr(0, colon), nullptr, 0));
    range.last = static_cast<std::uint32_t>(std::stoul(text.substr(colon + 1), nullptr, 0));
  } catch (const std::exception&) {
    return "bad address in '" + text + "'";
  }
  return range.last < range.first ? "the range's last address lies before its first" : "";
}

// Gives microseconds, so 200ms becomes 200'000. A bad time is thrown, not returned, so the caller
// needs no check of its own.
std::uint64_t read_time(const std::string& text) {
  const auto t = sim::parse_time(text);
  if (!t) throw CLI::ValidationError("bad time '" + text + "' (e.g. 1.5s, 200ms)");
  return simchip::to_us(*t);
}

}  // namespace

// Parses the command line first, then picks one job in a fixed order: run-batch, case-file, a
// sweep, or else a fault campaign. Only the last goes through the checks and conversions that fill
// the settings from the option texts. Bad values found by those checks end with status 2 before
// any case runs; otherwise the status is that of the job. The options are bound to the locals and
// settings by reference, so these must stay alive until parsing is done.
int main(int argc, char** argv) {
  CLI::App app{"dosing-campaign: fault-injection campaigns on dosing-sim, each case classified by what the tank did"};
  campaign::Settings s;
  std::string faults = "level-line,key,actuator,display-link";
  std::string engine = "local";
  std::string from, to, step = "1s", ram, code;
  bool exhaustive = false, no_repress = false;
  std::uint64_t samples = 10;
  app.add_option("--scenario", s.scenario, "the scenario each case runs (its fault one line more)");
  app.add_option("--image", s.image, "the board image (dosing.elf); without it the native firmware, plant and display faults only");
  app.add_option("--sim", s.sim, "the dosing-sim program (default: the one beside this program)");
  app.add_option("--faults", faults,
                 "fault models, comma-separated: ram-flip, reg-flip, skip, jump, hang, stop-tick, stop-uart, "
                 "level-line, key, actuator, display-link, crystal")->capture_default_str();
  app.add_option("--samples", samples, "cases a fault model, seeded at random")->capture_default_str();
  // 0 stands for "not given"; any other value replaces --samples further down.
  std::uint64_t total_cases = 0;
  app.add_option("--cases", total_cases, "cases in all, seeded at random, shared out among the fault models (instead of --samples)");
  app.add_flag("--exhaustive", exhaustive, "every instant --step apart with every parameter instead of samples");
  app.add_option("--seed", s.space.seed, "seed of the random cases")->capture_default_str();
  app.add_option("--from", from, "the injection window's start (default: the operator's first press)");
  app.add_option("--to", to, "its end (default: a second after the golden run's last output change)");
  app.add_option("--step", step, "exhaustive: instants this far apart")->capture_default_str();
  app.add_option("--ram", ram, "RAM bytes a flip may hit, FIRST:LAST (default 0x20000000:0x200002ff)");
  app.add_option("--code", code, "addresses a wild jump may go to, FIRST:LAST (default 0x08000000:0x080017fe)");
  app.add_option("--margin", s.limits.margin_litres, "litres above the golden final volume that make a hazard")->capture_default_str();
  app.add_option("--tolerance", s.limits.tolerance_litres, "litres from the golden final volume that are still the right dose")
      ->capture_default_str();
  app.add_flag("--no-repress", no_repress, "the operator does not let go and press again when the pump stops short after a reset");
  app.add_option("--engine", engine, "local, parallel (GNU parallel) or slurm (a job array)")->capture_default_str();
  app.add_option("--jobs", s.engine.jobs, "batches at once (default: the cores of this machine)");
  app.add_option("--batch-size", s.batch_size, "cases a batch (default: about four batches a worker)");
  app.add_option("--sshlogin", s.engine.sshlogins, "parallel: a host to run batches on (passed to parallel)");
  app.add_option("--sbatch-arg", s.engine.sbatch_args, "slurm: an option for sbatch, e.g. --partition=batch");
  app.add_flag("--resume", s.engine.resume, "keep the batches that came back before (parallel: its --resume)");
  // Set before the option is added, because capture_default_str() takes the value the variable
  // holds at that moment for the help text.
  s.dir = "campaign";
  app.add_option("--dir", s.dir, "the campaign's directory, shared by the workers")->capture_default_str();
  app.add_option("--results", s.results, "results file (default: DIR/results.jsonl)");
  app.add_option("--report", s.report, "write a self-contained HTML report of the campaign");
  app.add_flag("--keep-traces", s.keep_traces, "keep every case's trace in DIR/traces (with --process-per-case)");
  // Flags start false and turn true when given, so these hold the negative and are inverted when
  // copied into the settings.
  bool per_process = false, no_prune = false, no_early_stop = false;
  app.add_flag("--process-per-case", per_process,
               "run each case in a dosing-sim process of its own instead of forking it from the batch's golden run");
  app.add_flag("--no-prune", no_prune, "run the RAM flips that the golden run's accesses show to be masked too");
  app.add_flag("--no-early-stop", no_early_stop, "run every case to the end, also once its state is the golden run's");
  campaign::SweepCommand sweep;
  campaign::add_sweep_options(app, sweep);

  std::string plan_path;
  std::uint64_t batch = 0;
  CLI::App* run_batch = app.add_subcommand("run-batch", "run one batch of a planned campaign (the engines run this)");
  run_batch->add_option("--plan", plan_path, "the campaign's plan.json")->required();
  run_batch->add_option("--batch", batch, "the batch's number")->required();
  bool stats = false;
  run_batch->add_flag("--stats", stats, "forked: print where the worker's time went, as JSON on stderr");
  std::uint64_t case_id = 0;
  CLI::App* case_file = app.add_subcommand("case-file", "write the scenario file that replays a case (masked ones have none)");
  case_file->add_option("--plan", plan_path, "the campaign's plan.json")->required();
  case_file->add_option("--case", case_id, "the case's id")->required();
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // CLI11 reports --help as a ParseError too; exit() prints the help or the error and returns
    // the matching status.
    return app.exit(e);
  }

  try {
    // A subcommand converts to true when it was given on the command line.
    if (*run_batch) {
      // A sweep's plan is loaded by another type than a fault campaign's, so the kind is settled
      // before either load. --stats plays no part for a sweep.
      if (campaign::is_sweep_plan(plan_path)) {
        campaign::run_sweep_batch(campaign::SweepPlan::load(plan_path), batch);
        return 0;
      }
      const campaign::Plan plan = campaign::Plan::load(plan_path);
      // Timings exist only for forked batches, so --stats on a plan that is not forked just runs
      // the batch.
      if (!stats || !plan.forked) {
        campaign::run_batch(plan, batch);
        return 0;
      }
      const campaign::WorkerStats w = campaign::run_forked_batch(plan, batch);
      std::cerr << nlohmann::json{{"record_seconds", w.record_seconds}, {"digest_seconds", w.digest_seconds},
                                  {"checkpoints", w.checkpoints},       {"golden_seconds", w.golden_seconds},
                                  {"forks", w.forks},                   {"fork_seconds", w.fork_seconds},
                                  {"child_seconds", w.child_seconds}}
                       .dump()
                << "\n";
      return 0;
    }
    if (*case_file) {
      const campaign::Plan plan = campaign::Plan::load(plan_path);
      // Two lines on standard output: the result of writing the case file, then the command that
      // replays the case.
      std::cout << campaign::write_case_file(plan, case_id) << "\n" << plan.replay_command(case_id) << "\n";
      return 0;
    }
    // Stands before the --scenario check, so a sweep is not refused for lacking one. At this point
    // `s` holds only what the options wrote into it directly; the values converted from text below
    // are not in it yet, and the engine goes along as its name.
    if (!sweep.file.empty()) return campaign::run_sweep_command(app, sweep, s, engine, std::cout, std::cerr);
    if (s.scenario.empty()) {
      std::cerr << "dosing-campaign: --scenario is needed\n";
      return 2;
    }
    std::size_t pos = 0;
    // For "skip,jump" the commas are found at 4 and, for want of another, at the end, 9; pos then
    // becomes 10 and the loop stops. The <= also sends an empty item, as after a trailing comma,
    // to model_named. A name given twice is added twice.
    while (pos <= faults.size()) {
      const std::size_t comma = std::min(faults.find(',', pos), faults.size());
      const std::string name = faults.substr(pos, comma - pos);
      const auto model = campaign::model_named(name);
      if (!model) {
        std::cerr << "dosing-campaign: unknown fault model '" << name << "'\n";
        return 2;
      }
      s.space.models.push_back(*model);
      pos = comma + 1;
    }
    if (total_cases != 0) {
      if (exhaustive) {
        std::cerr << "dosing-campaign: --cases draws at random: not with --exhaustive\n";
        return 2;
      }
      // Rounds up so the models together offer at least the total: 10 cases over 4 models give 13
      // / 4 = 3 each, 12 in all. The exact 10 goes along in s.cases. The divisor is not zero, as
      // the loop above added a model or returned.
      samples = (total_cases + s.space.models.size() - 1) / s.space.models.size();
      s.cases = total_cases;
    }
    // With --exhaustive a --samples value is dropped and the space keeps its initial one.
    if (!exhaustive) s.space.samples = samples;
    // Converted even when sampling, so a malformed --step stops the run either way.
    s.space.step_us = read_time(step);
    if (!from.empty()) s.from_us = read_time(from);
    if (!to.empty()) s.to_us = read_time(to);
    // Each text is paired with the setting it fills; an empty one leaves that setting's default
    // range.
    for (const auto& [text, range] : {std::pair{ram, &s.space.ram}, std::pair{code, &s.space.code}}) {
      if (text.empty()) continue;
      if (const std::string problem = read_range(text, *range); !problem.empty()) {
        std::cerr << "dosing-campaign: " << problem << "\n";
        return 2;
      }
    }
    const auto chosen = campaign::engine_named(engine);
    if (!chosen) {
      std::cerr << "dosing-campaign: unknown engine '" << engine << "' (local, parallel, slurm)\n";
      return 2;
    }
    s.engine.engine = *chosen;
    s.engine.self = campaign::self_path();
    // Takes the program from this one's own directory, not from PATH or the working directory.
    if (s.sim.empty()) s.sim = (std::filesystem::path(s.engine.self).parent_path() / "dosing-sim").string();
    s.repress = !no_repress;
    s.forked = !per_process;
    s.prune = !no_prune;
    s.early_stop = !no_early_stop;
    // Progress needs both streams on a terminal; sending either one to a file or a pipe turns it
    // off.
    s.progress = ::isatty(STDERR_FILENO) != 0 && ::isatty(STDOUT_FILENO) != 0;
    return campaign::run_campaign(s, std::cout, std::cerr);
  } catch (const sim::InputError& e) {
    // Unusable input gets the same status 2 as the argument checks; the handler below gives 1 for
    // other exceptions.
    std::cerr << "dosing-campaign: " << e.what() << "\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "dosing-campaign: " << e.what() << "\n";
    return 1;
  }
}

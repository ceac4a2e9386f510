/*
 * Runs a campaign's batches as separate run-batch processes through one of three engines.
 * run_batches makes the directory for the batch files, then hands over to the engine chosen in the
 * settings. The local engine spawns and reaps the processes itself, while the other two build one
 * command line for GNU parallel or sbatch and wait for it. All three start from batch_command,
 * whose last word is the batch number, so the two external engines can swap that word for their
 * own placeholder. Results travel through files, and the returned string is empty unless there is
 * something to report.
 */
#include "sim/campaign/engines.h"

#include <sys/wait.h>

#include <fmt/format.h>

#include <filesystem>
#include <map>
#include <thread>

#include "sim/campaign/files.h"

namespace campaign {

namespace {

// Existence alone counts as done. A forked batch writes its results through write_file_atomically,
// so its file does not appear half written under the final name.
bool have_result(const Batches& plan, std::uint64_t batch) { return std::filesystem::exists(plan.result(batch)); }

std::uint64_t cases_in(const Batches& plan, std::uint64_t batch) { return plan.items_in(batch); }

std::string run_local(const Batches& plan, const EngineSettings& settings, const Progress& progress) {
  // A setting above the core count is cut down to it: 64 jobs asked for on 8 cores run 8 at a
  // time.
  const unsigned jobs = settings.jobs == 0 ? default_jobs() : std::min(settings.jobs, default_jobs());
  std::map<pid_t, std::uint64_t> running;
  std::uint64_t next = 0;
  std::uint64_t done = 0;
  std::string failures;
  // Reaps one child of this process, whichever ends first, and frees its slot. A pid that is not
  // in the map is ignored. A failed batch still adds its items to the progress count, and its
  // number goes into the message returned at the end.
  const auto wait_one = [&] {
    int status = 0;
    const pid_t pid = ::waitpid(-1, &status, 0);
    if (pid < 0) return;
    const auto found = running.find(pid);
    if (found == running.end()) return;
    done += cases_in(plan, found->second);
    if (exit_status_of(status) != 0) failures += fmt::format(" {}", found->second);
    running.erase(found);
    if (progress) progress(done);
  };
  while (next < plan.count() || !running.empty()) {
    while (next < plan.count() && running.size() < jobs) {
      const std::uint64_t batch = next++;
      // A resumed batch takes no slot. Its items are counted here, and the progress callback
      // reports them when the next running batch ends.
      if (settings.resume && have_result(plan, batch)) {
        done += cases_in(plan, batch);
        continue;
      }
      const pid_t pid = spawn_program(batch_command(plan, settings, batch), plan.result(batch) + ".stderr");
      if (pid < 0) return "cannot start " + settings.self;
      running[pid] = batch;
    }
    if (!running.empty()) wait_one();
  }
  return failures.empty() ? std::string() : "batches that failed:" + failures;
}

std::string run_parallel(const Batches& plan, const EngineSettings& settings) {
  std::vector<std::string> argv = {"parallel", "--will-cite", "--joblog", plan.dir + "/parallel.joblog"};
  // With --resume GNU parallel reads the joblog named above and skips the jobs it lists, so the
  // joblog has to stay at the same path between runs.
  if (settings.resume) argv.push_back("--resume");
  if (settings.jobs != 0) argv.insert(argv.end(), {"-j", std::to_string(settings.jobs)});
  for (const std::string& login : settings.sshlogins) argv.insert(argv.end(), {"--sshlogin", login});
  const auto command = batch_command(plan, settings, 0);
  // The batch number 0 is only there to be dropped: the last word of the command gives way to {},
  // which GNU parallel replaces with each number after the ::: separator.
  argv.insert(argv.end(), command.begin(), command.end() - 1);
  argv.push_back("{}");
  argv.push_back(":::");
  for (std::uint64_t b = 0; b < plan.count(); ++b) argv.push_back(std::to_string(b));
  const int status = run_program(argv, plan.dir + "/parallel.stderr");
  // Statuses 1 to 100 are GNU parallel's count of failed jobs, which the merge shows as missing
  // items, so they are no engine failure. The test for 127 has to come before the wider one for
  // 101 and up.
  if (status == 127) return "GNU parallel could not be started (Debian package parallel)";
  if (status >= 101) return fmt::format("GNU parallel failed (status {}; see {}/parallel.stderr)", status, plan.dir);
  return {};
}

std::string run_slurm(const Batches& plan, const EngineSettings& settings) {
  if (plan.count() > kMaxArrayTasks) return fmt::format("{} batches: a job array takes at most {}", plan.count(), kMaxArrayTasks);
  make_directories(plan.dir + "/slurm");
  std::string script = "#!/bin/sh\n# One batch of the campaign: the array task's number is the batch's.\nexec";
  const auto command = batch_command(plan, settings, 0);
  for (std::size_t i = 0; i + 1 < command.size(); ++i) script += " " + shell_quote(command[i]);
  // The variable stands in for the dropped batch number. It must stay outside shell_quote, whose
  // single quotes would keep the shell from expanding it.
  script += " \"$SLURM_ARRAY_TASK_ID\"\n";
  const std::string script_path = plan.dir + "/slurm/batch.sh";
  write_file_atomically(script_path, script);
  std::filesystem::permissions(script_path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add);
  std::vector<std::string> argv = {"sbatch", "--parsable", "--wait", "--export=ALL",
                                   fmt::format("--array=0-{}", plan.count() - 1), "-o", plan.dir + "/slurm/%A_%a.out"};
  // The extra arguments go before the script, since sbatch passes the words after the script to
  // the script itself.
  argv.insert(argv.end(), settings.sbatch_args.begin(), settings.sbatch_args.end());
  argv.push_back(script_path);
  const int status = run_program(argv, plan.dir + "/slurm/sbatch.stderr");
  if (status == 127) return "sbatch could not be started (Debian package slurm-client)";
  // sbatch --wait returns the highest exit status of the array's tasks; the
  // merge names what is missing.
  if (status != 0 && !std::filesystem::exists(plan.result(0))) {
    return fmt::format("sbatch failed (status {}; see {}/slurm/sbatch.stderr)", status, plan.dir);
  }
  return {};
}

}  // namespace

std::optional<Engine> engine_named(std::string_view name) {
  if (name == "local") return Engine::local;
  if (name == "parallel") return Engine::parallel;
  if (name == "slurm") return Engine::slurm;
  return std::nullopt;
}

// Both divisions round up. 1000 cases with 8 workers and 4 batches each give (1000 + 31) / 32 = 32
// cases a batch. For Slurm the array limit can raise the size: 50000 cases with 500 jobs would
// give 25, hence 2000 batches, so the size becomes 50 and the batches 1000.
std::uint64_t auto_batch_size(std::uint64_t cases, const EngineSettings& engine, std::uint64_t per_worker) {
  const std::uint64_t workers = engine.jobs == 0 ? default_jobs() : engine.jobs;
  std::uint64_t size = std::max<std::uint64_t>(1, (cases + workers * per_worker - 1) / (workers * per_worker));
  if (engine.engine == Engine::slurm) size = std::max(size, (cases + kMaxArrayTasks - 1) / kMaxArrayTasks);
  return size;
}

unsigned default_jobs() { return std::max(1U, std::thread::hardware_concurrency()); }

std::uint64_t Batches::items_in(std::uint64_t batch) const {
  // Dealing 10 items with batch_size 4 makes 3 batches of 4, 3 and 3 items, where cutting into
  // runs gives 4, 4 and 2. The range test comes first because it also keeps an empty plan, whose
  // count is 0, from dividing by zero.
  if (dealt) return batch >= count() ? 0 : (items - batch + count() - 1) / count();
  const std::uint64_t first = batch * batch_size;
  return first >= items ? 0 : std::min<std::uint64_t>(batch_size, items - first);
}

std::string Batches::result(std::uint64_t batch) const { return fmt::format("{}/batches/{}.jsonl", dir, batch); }

Batches batches_of(const Plan& plan) { return Batches{plan.dir, plan.plan_path(), plan.cases.size(), plan.batch_size, plan.forked}; }

std::vector<std::string> batch_command(const Batches& plan, const EngineSettings& settings, std::uint64_t batch) {
  return {settings.self, "run-batch", "--plan", plan.plan_path, "--batch", std::to_string(batch)};
}

std::string run_batches(const Batches& plan, const EngineSettings& settings, const Progress& progress) {
  // The directory must exist before an engine starts, since run_local opens each batch's stderr
  // file inside it.
  make_directories(plan.dir + "/batches");
  switch (settings.engine) {
    case Engine::local: return run_local(plan, settings, progress);
    case Engine::parallel: return run_parallel(plan, settings);
    case Engine::slurm: return run_slurm(plan, settings);
  }
  return {};
}

}  // namespace campaign

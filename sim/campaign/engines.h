// The engines that run a campaign's batches: processes on this machine, GNU
// parallel (on this machine or over ssh), or a Slurm job array. Each runs
// `dosing-campaign run-batch --plan PLAN --batch K` for every batch K; the
// results come back as the batches' files in the campaign's directory.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/campaign/plan.h"

namespace campaign {

// What the engines need of a campaign's or a sweep's batches: where their
// plan and results are and how many items (cases, points) each holds.
struct Batches {
  std::string dir;        // shared by every engine's workers
  std::string plan_path;  // what `run-batch --plan` reads
  std::uint64_t items = 0;
  std::uint64_t batch_size = 1;
  // Items dealt round the batches (item i in batch i % count()) instead of
  // cut into runs of batch_size.
  bool dealt = false;

  std::uint64_t count() const { return items == 0 ? 0 : (items + batch_size - 1) / batch_size; }
  std::uint64_t items_in(std::uint64_t batch) const;
  std::string result(std::uint64_t batch) const;  // DIR/batches/K.jsonl
};
Batches batches_of(const Plan& plan);

enum class Engine : std::uint8_t { local, parallel, slurm };
std::optional<Engine> engine_named(std::string_view name);

struct EngineSettings {
  Engine engine = Engine::local;
  unsigned jobs = 0;                 // at once (0: the cores of this machine)
  std::string self;                  // the dosing-campaign program the workers run
  std::vector<std::string> sshlogins;    // parallel: passed as --sshlogin
  std::vector<std::string> sbatch_args;  // slurm: passed to sbatch before the script
  bool resume = false;               // batches whose results are there are not run again
};

// Called after each batch that came back, with the items done so far.
using Progress = std::function<void(std::uint64_t cases_done)>;

// Runs every batch; returns a message when the engine itself failed (a
// batch that failed shows as its missing items in the merge).
std::string run_batches(const Batches& batches, const EngineSettings& settings, const Progress& progress);
inline std::string run_batches(const Plan& plan, const EngineSettings& settings, const Progress& progress) {
  return run_batches(batches_of(plan), settings, progress);
}

// The command line of batch K (as the engines run it).
std::vector<std::string> batch_command(const Batches& batches, const EngineSettings& settings, std::uint64_t batch);
inline std::vector<std::string> batch_command(const Plan& plan, const EngineSettings& settings, std::uint64_t batch) {
  return batch_command(batches_of(plan), settings, batch);
}

unsigned default_jobs();

// About `per_worker` batches a worker (and no more than a Slurm job array takes).
std::uint64_t auto_batch_size(std::uint64_t items, const EngineSettings& engine, std::uint64_t per_worker = 4);

// The most tasks one Slurm job array takes by default.
inline constexpr std::uint64_t kMaxArrayTasks = 1000;

}  // namespace campaign

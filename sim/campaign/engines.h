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

// Called after each batch that came back, with the cases done so far.
using Progress = std::function<void(std::uint64_t cases_done)>;

// Runs every batch of the plan; returns a message when the engine itself
// failed (a batch that failed shows as its missing cases in the merge).
std::string run_batches(const Plan& plan, const EngineSettings& settings, const Progress& progress);

// The command line of batch K (as the engines run it).
std::vector<std::string> batch_command(const Plan& plan, const EngineSettings& settings, std::uint64_t batch);

unsigned default_jobs();

// The most tasks one Slurm job array takes by default.
inline constexpr std::uint64_t kMaxArrayTasks = 1000;

}  // namespace campaign

// A batch as one worker process: the board image loaded once, the golden
// run carried out in the process, and at each case's instant (the cases in
// the order of their instants) a child forked that injects the fault and
// runs on, judged from the simulation's events, its result sent back over a
// pipe; the golden run then goes on to the next instant.
//
// Forking rather than saving and restoring the twin in the process: the
// kernel copies every byte of the emulator, the chip's models, the plant, the
// display and the scenario's position (copy-on-write), so a case starts from
// exactly the golden run's state with no save and restore code per model
// that could drift from the model.
#pragma once

#include <cstdint>

#include "sim/campaign/plan.h"

namespace campaign {

// Where a worker's time went (wall clock), for the benchmark.
struct WorkerStats {
  double record_seconds = 0;   // the recording run (RAM accesses, checkpoints)
  double digest_seconds = 0;   // of which the checkpoints' digests
  std::uint64_t checkpoints = 0;
  double golden_seconds = 0;   // the golden run with the cases, children and waits included
  std::uint64_t forks = 0;
  double fork_seconds = 0;     // in fork() itself
  double child_seconds = 0;    // waiting for the children
};

// Runs batch `batch` of the plan so and writes its records; throws
// std::runtime_error when the batch does not exist or a file fails.
WorkerStats run_forked_batch(const Plan& plan, std::uint64_t batch);

// The longest a case's process may take (seconds of the wall clock) before it
// is stopped and its case is a twin error.
inline constexpr unsigned kCaseTimeLimitSeconds = 120;

}  // namespace campaign

// A recording run of a batch's golden run, before its cases: where each RAM
// flip of the batch is masked by the golden run's own memory accesses, and
// the state of the run at its checkpoints, for the cases to stop at once
// they are back in it.
#pragma once

#include <cstdint>
#include <span>
#include <optional>
#include <unordered_map>
#include <vector>

#include "sim/campaign/plan.h"
#include "sim/chip_names.h"

namespace campaign {

// The golden run at one of its samples.
struct Checkpoint {
  sim::Ticks at = 0;
  std::uint64_t digest = 0;  // Simulation::digest
  std::size_t outputs = 0;   // actuator changes so far
  std::size_t resets = 0;
  std::size_t key_changes = 0;
  int exit_status = 0;       // EventDigest::exit_status so far
};

struct GoldenRecord {
  // The RAM flips masked without a run, by id: when the golden run next
  // writes the byte, or none when it does not access it again.
  std::unordered_map<std::uint64_t, std::optional<sim::Ticks>> pruned;
  std::vector<Checkpoint> checkpoints;       // by time; empty when the core shows no state
  int exit_status = 0;                       // the golden run's, at its end
  double digest_seconds = 0;                 // the wall-clock time the checkpoints' digests took
  // The checkpoint at `at`, or null.
  const Checkpoint* at(sim::Ticks at) const;
};

// The byte a RAM flip hits: `bit` counts from bit 0 of the byte at
// `address`, on into the rest of its word (Chip::inject_flip_ram).
constexpr std::uint32_t flipped_byte(std::uint32_t address, unsigned bit) {
  return (address & ~3U) + ((bit + 8 * (address & 3U)) % 32) / 8;
}

// Runs the golden run of `plan` (the board image) once with the core's RAM
// accesses observed (`prune`) and its state taken at every sample
// (`checkpoints`). `cases` in the order of their instants, each instant
// marked in the run where a case's fault would be injected: a flip of a byte
// whose next access after its instant is a write, or which the run does not
// access again, is masked (the run is deterministic, and only the core
// touches RAM).
GoldenRecord record_golden(const Plan& plan, std::span<const Case* const> cases, bool prune, bool checkpoints);

}  // namespace campaign

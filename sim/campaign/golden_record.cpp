#include "sim/campaign/golden_record.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>

#include "platform/host/emulated_core.h"
#include "platform/host/firmware_image.h"
#include "sim/campaign/event_digest.h"
#include "sim/scenario.h"
#include "sim/scenario_firmware.h"
#include "sim/simulation.h"

namespace campaign {

namespace {

constexpr std::uint32_t kSramBase = 0x2000'0000;
constexpr std::uint32_t kSramSize = 20 * 1024;

// Per RAM byte, the flips waiting for the byte's next access after their
// instant: a write masks them, a read lets them act.
class FlipWatch : public simchip::RamObserver {
 public:
  FlipWatch(const sim::Simulation& sim, std::unordered_map<std::uint64_t, std::optional<sim::Ticks>>& masked)
      : sim_(sim), masked_(masked), waiting_(kSramSize) {}

  void watch(std::uint32_t byte, std::uint64_t id) {
    const std::uint32_t offset = byte - kSramBase;
    if (offset >= kSramSize) return;  // not in RAM: the case runs
    waiting_[offset].push_back(id);
  }

  void on_ram(std::uint32_t address, unsigned size, bool write) override {
    for (std::uint32_t offset = address - kSramBase, end = offset + size; offset < end; ++offset) {
      if (offset >= kSramSize || waiting_[offset].empty()) continue;
      if (write) {
        for (const std::uint64_t id : waiting_[offset]) masked_.emplace(id, sim_.now());
      }
      waiting_[offset].clear();
    }
  }

  // The run's end: flips never accessed again are masked.
  void end() {
    for (auto& ids : waiting_) {
      for (const std::uint64_t id : ids) masked_.emplace(id, std::nullopt);
      ids.clear();
    }
  }

 private:
  const sim::Simulation& sim_;
  std::unordered_map<std::uint64_t, std::optional<sim::Ticks>>& masked_;
  std::vector<std::vector<std::uint64_t>> waiting_;
};

// The golden run's state at every sample.
class CheckpointSink : public sim::EventSink {
 public:
  CheckpointSink(const EventDigest& events, GoldenRecord& out) : events_(events), out_(out) {}
  // A sample where the core shows no state (host code; the run's end, once
  // the core has stopped) has no checkpoint.
  void on_sample(const sim::Simulation& sim) override {
    const auto start = std::chrono::steady_clock::now();
    simchip::StateHash hash;
    const bool shown = sim.digest(hash);
    out_.digest_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!shown) return;
    out_.checkpoints.push_back(Checkpoint{sim.now(), hash.digest(), events_.outputs().size(), events_.resets(),
                                          events_.key_changes(), events_.exit_status()});
  }

 private:
  const EventDigest& events_;
  GoldenRecord& out_;
};

}  // namespace

const Checkpoint* GoldenRecord::at(sim::Ticks t) const {
  const auto found = std::lower_bound(checkpoints.begin(), checkpoints.end(), t,
                                      [](const Checkpoint& c, sim::Ticks at) { return c.at < at; });
  return found != checkpoints.end() && found->at == t ? &*found : nullptr;
}

GoldenRecord record_golden(const Plan& plan, std::span<const Case* const> cases, bool prune, bool checkpoints) {
  GoldenRecord record;
  sim::Scenario scenario = sim::Scenario::parse(plan.base_text, plan.scenario);
  sim::bind_to_firmware(scenario, plan.image);
  sim::Simulation sim(std::move(scenario));
  simchip::EmulatedCore core(simchip::FirmwareImage::load_elf(plan.image));
  EventDigest events;
  CheckpointSink sink(events, record);
  FlipWatch watch(sim, record.pruned);

  // The same marks as the cases' run, at the same places among the events.
  std::map<std::uint64_t, std::vector<const Case*>> by_instant;
  for (const Case* c : cases) by_instant[c->fault.at_us].push_back(c);
  for (const auto& [at_us, at_instant] : by_instant) {
    sim.schedule(simchip::from_us(at_us), [&, &at_instant = at_instant] {
      if (!prune) return;
      for (const Case* c : at_instant) {
        if (c->fault.model != Model::ram_flip) continue;
        const sim::Scenario line = sim::Scenario::parse("# needs: image\n0 " + c->fault.action + "\n", plan.scenario);
        const auto& inject = std::get<sim::action::ChipInject>(line.actions.front().what);
        const auto& flip = std::get<sim::action::inject::FlipRam>(inject.what);
        watch.watch(flipped_byte(flip.address, static_cast<unsigned>(flip.bit)), c->id);
      }
    });
  }
  sim.add_sink(&events);
  if (checkpoints) sim.add_sink(&sink);
  if (prune) core.observe_ram(&watch);
  sim.run(core);
  core.observe_ram(nullptr);
  watch.end();
  record.exit_status = events.exit_status();
  return record;
}

}  // namespace campaign

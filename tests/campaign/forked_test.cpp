// Cases forked from the golden run: the same campaign forked (with pruning
// and early stop) and with a dosing-sim process a case gives every case the
// same result; pruned RAM flips run masked; a case whose flipped byte is
// written again soon stops early and is masked, one whose outputs diverged
// never stops early. With the board image the campaign takes faults of the
// core as well; without it the host build's firmware, plant faults only.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include "sim/campaign/batch.h"
#include "sim/campaign/engines.h"
#include "sim/campaign/files.h"
#include "sim/campaign/forked_batch.h"
#include "sim/campaign/golden_record.h"
#include "sim/simulation.h"
#include "sim/text_util.h"

namespace campaign {
namespace {

constexpr bool kImage =
#ifdef BOARD_IMAGE
    true;
#else
    false;
#endif

std::string scratch(const std::string& name) {
  const char* base = std::getenv("TEST_TMPDIR");
  const std::string dir = std::string(base ? base : "/tmp/") + name;
  std::filesystem::remove_all(dir);
  for (const char* sub : {"", "/cases", "/traces", "/batches"}) make_directories(dir + sub);
  return dir;
}

// A plan over the default dosing cycle with its golden run's trace.
Plan plan_in(const std::string& dir, std::vector<Case> cases, std::uint64_t batches) {
  Plan plan;
  plan.dir = dir;
  plan.sim = SIM_PROGRAM;
#ifdef BOARD_IMAGE
  plan.image = BOARD_IMAGE;
#endif
  plan.scenario = std::string(SIM_SCENARIO_DIR) + "/dosing_cycle.scn";
  plan.base_text = CaseScenario::from_text(sim::read_text_file(plan.scenario), plan.scenario).text();
  write_file_atomically(dir + "/golden.scn", plan.base_text);
  std::string message;
  const int status = run_sim(plan, dir + "/golden.scn", plan.golden_trace(), message);
  EXPECT_TRUE(status == 0 || status == 3) << message;
  plan.cases = std::move(cases);
  plan.batch_size = std::max<std::uint64_t>(1, (plan.cases.size() + batches - 1) / batches);
  return plan;
}

// Every batch of the plan, the results by case id.
std::map<std::uint64_t, CaseResult> run_all(const Plan& plan) {
  std::map<std::uint64_t, CaseResult> out;
  for (std::uint64_t b = 0; b < plan.batches(); ++b) {
    run_batch(plan, b);
    std::ifstream in(plan.batch_result(b));
    std::string line;
    while (std::getline(in, line)) {
      const CaseResult r = result_from_json(nlohmann::json::parse(line));
      EXPECT_TRUE(out.emplace(r.c.id, r).second) << "case " << r.c.id << " twice";
    }
  }
  EXPECT_EQ(out.size(), plan.cases.size());
  return out;
}

// The record without how it settled and the words of its reason.
nlohmann::ordered_json judged(const CaseResult& r) {
  nlohmann::ordered_json j = to_json(r);
  for (const char* field : {"settled", "reason", "replay"}) j.erase(field);
  return j;
}

FaultSpace mixed_space() {
  FaultSpace space;
  space.models = {Model::level_line, Model::key, Model::actuator, Model::display_link};
  if (kImage) {
    for (const Model m : {Model::ram_flip, Model::reg_flip, Model::skip, Model::jump, Model::stop_tick}) space.models.push_back(m);
  }
  space.samples = kImage ? 25 : 40;
  space.seed = 11;
  space.from_us = 1'000'000;
  space.to_us = 48'000'000;
  return space;
}

std::uint64_t count_settled(const std::map<std::uint64_t, CaseResult>& results, Settled how) {
  return static_cast<std::uint64_t>(
      std::count_if(results.begin(), results.end(), [&](const auto& r) { return r.second.settled == how; }));
}

// One campaign both ways (the batches of a dosing-sim process a case run four
// at once on the local engine), then what each check needs of it.
TEST(Forked, every_case_has_the_result_of_its_own_dosing_sim_process) {
  const std::vector<Case> cases = generate(mixed_space());
  const Plan forked = plan_in(scratch("forked"), cases, 3);
  const auto by_fork = run_all(forked);
  Plan per_process = plan_in(scratch("per_process"), cases, 8);
  per_process.forked = false;
  per_process.save();
  EngineSettings engine;
  engine.jobs = 4;
  engine.self = CAMPAIGN_PROGRAM;
  ASSERT_EQ(run_batches(per_process, engine, [](std::uint64_t) {}), "");
  std::map<std::uint64_t, CaseResult> by_process;
  for (std::uint64_t b = 0; b < per_process.batches(); ++b) {
    std::ifstream in(per_process.batch_result(b));
    std::string line;
    while (std::getline(in, line)) {
      const CaseResult r = result_from_json(nlohmann::json::parse(line));
      by_process.emplace(r.c.id, r);
    }
  }
  ASSERT_EQ(by_process.size(), cases.size());
  ASSERT_EQ(by_fork.size(), cases.size());

  for (const auto& [id, r] : by_process) {
    const CaseResult& f = by_fork.at(id);
    const std::string what = r.c.fault.action + " at " + std::to_string(r.c.fault.at_us) + " us";
    EXPECT_EQ(judged(f), judged(r)) << what;
    EXPECT_EQ(r.settled, Settled::ran);
    if (f.settled == Settled::pruned) {
      EXPECT_EQ(f.c.fault.model, Model::ram_flip) << what;
      EXPECT_EQ(r.outcome, Outcome::masked) << "a pruned flip runs masked: " << what;
    }
    if (r.first_divergence) {
      EXPECT_EQ(f.settled, Settled::ran) << "diverged outputs, yet stopped early: " << what;
    }
    EXPECT_EQ(std::filesystem::exists(forked.case_scenario(id)), f.outcome != Outcome::masked)
        << "the campaign writes the file of every case not masked: " << what;
  }
  if (kImage) {
    EXPECT_GT(count_settled(by_fork, Settled::pruned), 0U);
    EXPECT_GT(count_settled(by_fork, Settled::stopped_early), 0U);
  }

  // Any case's file on demand, a masked one's too.
  const auto masked = std::find_if(by_fork.begin(), by_fork.end(), [](const auto& r) { return r.second.outcome == Outcome::masked; });
  ASSERT_NE(masked, by_fork.end());
  const std::string path = write_case_file(forked, masked->first);
  EXPECT_NE(sim::read_text_file(path).find(masked->second.c.fault.action), std::string::npos);
}

// The RAM flips of every byte in the firmware's static data at one instant,
// with the golden run's record of when it writes each byte again.
TEST(EarlyStop, a_flip_of_a_byte_written_again_soon_stops_early_and_is_masked) {
  if (!kImage) GTEST_SKIP() << "RAM flips need the board image";
  FaultSpace space;
  space.models = {Model::ram_flip};
  space.from_us = space.to_us = 20'000'000;
  space.ram = Range{0x2000'0000, 0x2000'01ff};
  space.step_us = 1;
  std::vector<Case> all = generate(space);
  Plan plan = plan_in(scratch("early_stop"), all, 1);
  std::vector<const Case*> sorted;
  for (const Case& c : plan.cases) sorted.push_back(&c);
  const GoldenRecord record = record_golden(plan, sorted, true, false);
  // The flip whose byte the golden run writes again the soonest.
  const Case* soonest = nullptr;
  sim::Ticks soonest_at = sim::kNever;
  for (const auto& [id, at] : record.pruned) {
    if (at && *at < soonest_at) {
      soonest_at = *at;
      soonest = &plan.cases[id];
    }
  }
  ASSERT_NE(soonest, nullptr) << "no byte of the static data is written again";
  ASSERT_LT(soonest_at, simchip::from_us(20'000'000) + sim::Simulation::kSamplePeriod * 100);
  plan.cases = {Case{0, soonest->fault}};
  plan.batch_size = 1;
  plan.prune = false;
  const auto results = run_all(plan);
  EXPECT_EQ(results.at(0).settled, Settled::stopped_early) << soonest->fault.action << ": " << results.at(0).reason;
  EXPECT_EQ(results.at(0).outcome, Outcome::masked);
}

}  // namespace
}  // namespace campaign

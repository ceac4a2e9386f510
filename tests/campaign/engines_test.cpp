// dosing-campaign as a program: the same campaign on the local engine and on
// GNU parallel brings back every case with the same outcome; a sampled case
// replays from its file with the outcome it had; a twin that fails is a
// twin error.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "sim/campaign/batch.h"
#include "sim/campaign/files.h"
#include "sim/text_util.h"

namespace campaign {
namespace {

// Removes what an earlier run left, but does not create the directory. A test that calls the
// library directly has to make the directories it needs.
std::string scratch(const std::string& name) {
  const char* base = std::getenv("TEST_TMPDIR");
  const std::string dir = std::string(base ? base : "/tmp/") + name;
  std::filesystem::remove_all(dir);
  return dir;
}

// The fault's text is kept beside the outcome, so comparing two campaigns also shows that they
// drew the same faults under the same ids.
struct Campaign {
  int status;
  std::map<std::uint64_t, std::pair<std::string, std::string>> outcomes;  // id: fault, outcome
};

// A small campaign of plant faults: two cases a model, two a batch.
Campaign run_campaign_program(const std::string& dir, std::vector<std::string> extra,
                              const std::string& faults = "actuator,level-line,key") {
  // The fixed seed lets separate runs be compared case by case. Two samples for each of the three
  // default models give 6 cases, hence 3 batches of two.
  std::vector<std::string> argv = {CAMPAIGN_PROGRAM, "--scenario", std::string(SIM_SCENARIO_DIR) + "/dosing_cycle.scn",
                                   "--dir", dir, "--samples", "2", "--seed", "4",
                                   "--batch-size", "2"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.insert(argv.end(), {"--faults", faults});
  // The program's stderr goes beside the directory, not into it, because scratch() leaves the
  // directory uncreated.
  Campaign c{run_program(argv, dir + ".stderr"), {}};
  // If the file is not there the loop reads nothing and outcomes stays empty, so callers check the
  // status before the cases.
  std::ifstream in(dir + "/results.jsonl");
  std::string line;
  while (std::getline(in, line)) {
    const auto j = nlohmann::json::parse(line);
    // A repeated id overwrites its earlier entry, so the map's size counts distinct cases, not
    // lines.
    c.outcomes[j["id"].get<std::uint64_t>()] = {j["fault"].get<std::string>(), j["outcome"].get<std::string>()};
  }
  return c;
}

TEST(Engines, local_and_gnu_parallel_bring_back_every_case_with_the_same_outcome) {
  const Campaign local = run_campaign_program(scratch("local"), {"--engine", "local", "--jobs", "2"});
  ASSERT_EQ(local.status, 0);
  ASSERT_EQ(local.outcomes.size(), 6U);
  // Together with the size of 6 this pins the ids to exactly 0 to 5, with none missing and none
  // beyond.
  for (std::uint64_t id = 0; id < 6; ++id) EXPECT_TRUE(local.outcomes.contains(id)) << id;
  const std::string dir = scratch("parallel");
  const Campaign parallel = run_campaign_program(dir, {"--engine", "parallel", "--jobs", "2"});
  ASSERT_EQ(parallel.status, 0) << "GNU parallel (tools/setup installs it): see " << dir << "/parallel.stderr";
  EXPECT_EQ(parallel.outcomes, local.outcomes);
  std::ifstream joblog(dir + "/parallel.joblog");
  std::string line;
  int jobs = 0;
  while (std::getline(joblog, line)) ++jobs;
  // 6 cases at two a batch make 3 jobs, so the log has 4 lines.
  EXPECT_EQ(jobs, 1 + 3) << "parallel's job log: a heading and a line a batch";
}

TEST(Engines, a_batch_the_campaign_does_not_have_fails) {
  const std::string dir = scratch("no_batch");
  // The campaign runs first so that plan.json exists; otherwise the next call could fail for want
  // of a plan instead of for the batch number.
  ASSERT_EQ(run_campaign_program(dir, {}).status, 0);
  // Batches count from 0, so with 3 of them the number 3 is the first one past the end.
  EXPECT_NE(run_program({CAMPAIGN_PROGRAM, "run-batch", "--plan", dir + "/plan.json", "--batch", "3"}), 0);
}

TEST(Replay, a_sampled_case_replays_from_its_file_with_its_outcome) {
  const std::string dir = scratch("replay");
  std::vector<std::string> extra;
#ifdef BOARD_IMAGE
  // With a board image the campaign runs on it, and so do the replays, which take their settings
  // from the saved plan.
  extra.insert(extra.end(), {"--image", BOARD_IMAGE});
#endif
  const Campaign c = run_campaign_program(dir, extra, "actuator,level-line");
  ASSERT_EQ(c.status, 0);
  const Plan plan = Plan::load(dir + "/plan.json");
  // The base scenario comes from the text stored in the plan, and the golden run from its saved
  // trace, so nothing here runs the golden case again.
  const CaseScenario base = CaseScenario::from_text(plan.base_text, plan.scenario);
  const Golden golden(read_run(plan.golden_trace(), base));
  int replayed = 0;
  for (const auto& [id, fault_outcome] : c.outcomes) {
    // The ids come in rising order, so a masked case is replayed only if it is the very first;
    // after that, masked ones are passed over.
    if (fault_outcome.second == "masked" && replayed > 0) continue;
    // This check has to come before write_case_file(), which creates the file for a masked case
    // too.
    EXPECT_EQ(std::filesystem::exists(plan.case_scenario(id)), fault_outcome.second != "masked")
        << "the campaign writes the file of every case that is not masked";
    write_case_file(plan, id);
    // Every replay writes to this same path, so its trace must be read before the next turn of the
    // loop.
    const std::string trace = dir + "/replay.jsonl";
    std::string message;
    // A completed run need not exit with 0: run_completed() also accepts 3 and 5.
    ASSERT_TRUE(run_completed(run_sim(plan, plan.case_scenario(id), trace, message))) << message;
    const CaseScenario replay = CaseScenario::from_text(sim::read_text_file(plan.case_scenario(id)), "replay");
    // Indexing plan.cases by id relies on each case standing at the position its id names.
    const Verdict v = classify(golden, read_run(trace, replay), plan.cases[id].fault, plan.limits);
    EXPECT_EQ(name_of(v.outcome), fault_outcome.second) << "case " << id << ": " << fault_outcome.first;
    ++replayed;
  }
  // At most one masked case is replayed, so a count above 1 proves that at least one case with a
  // visible effect was among them.
  EXPECT_GT(replayed, 1);
}

// A case of a fault of the core is a scenario that needs the board image:
// on the image every such case runs (none is a twin error), the crystal's too.
TEST(CoreFaults, every_case_runs_on_the_board_image) {
#ifndef BOARD_IMAGE
  GTEST_SKIP() << "the build has no board image (DOSING_BOARD_IMAGE)";
#else
  const std::string dir = scratch("core_faults");
  const Campaign c = run_campaign_program(dir, {"--image", BOARD_IMAGE}, "hang,skip,stop-tick,crystal");
  ASSERT_EQ(c.status, 0);
  // Four models with two samples each.
  ASSERT_EQ(c.outcomes.size(), 8U);
  const Plan plan = Plan::load(dir + "/plan.json");
  for (const auto& [id, fault_outcome] : c.outcomes) {
    EXPECT_NE(fault_outcome.second, "twin error") << "case " << id << ": " << fault_outcome.first;
    // A masked case has its file written on demand only.
    EXPECT_NE(sim::read_text_file(write_case_file(plan, id)).find("\n# needs: image\n"), std::string::npos);
  }
#endif
}

TEST(TwinError, a_dosing_sim_that_fails_makes_the_case_a_twin_error) {
  const std::string dir = scratch("twin_error");
  // run_case() is called here without the campaign program around it, so the test lays out the
  // directories itself.
  make_directories(dir + "/cases");
  make_directories(dir + "/traces");
  const std::string fake = dir + "/fake-sim";
  write_file_atomically(fake, "#!/bin/sh\necho 'dosing-sim: the simulated chip stopped: at 0x40000000' >&2\nexit 1\n");
  // The script needs execute permission; without it the start itself would fail and its message
  // would never appear.
  std::filesystem::permissions(fake, std::filesystem::perms::owner_all);
  Plan plan;
  plan.dir = dir;
  plan.sim = fake;
  plan.scenario = "s.scn";
  const CaseScenario base = CaseScenario::from_text("1s key press\n10s end\n", "s.scn");
  // A single record is enough for the golden run, since the case is decided by the failed exit and
  // not by comparing traces.
  std::istringstream golden_trace("{\"t_us\":0,\"kind\":\"tank\",\"litres\":0}\n");
  const Golden golden(read_digest(golden_trace));
  // The fault falls at 2 s, between the key press at 1 s and the end at 10 s.
  const CaseResult r = run_case(plan, golden, base, Case{0, Fault{Model::key, 2'000'000, "set key high"}});
  EXPECT_EQ(r.outcome, Outcome::twin_error);
  EXPECT_EQ(r.exit_status, 1);
  // The reason has to carry the simulator's own stderr text, so that a twin error can be
  // understood from its record alone.
  EXPECT_NE(r.reason.find("the simulated chip stopped"), std::string::npos) << r.reason;
}

}  // namespace
}  // namespace campaign

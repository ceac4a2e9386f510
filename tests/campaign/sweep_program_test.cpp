// dosing-campaign --sweep as a program: the same sweep on the local engine
// and on GNU parallel brings back every point with the same fills; a second
// run with --resume takes the batches that are there; a bad sweep file ends
// it with status 2 and the line named.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "sim/campaign/files.h"
#include "sim/text_util.h"
#include "tests/campaign/sweep_scratch.h"

namespace campaign {
namespace {

struct SweepOutput {
  int status;
  std::map<std::uint64_t, std::vector<double>> finals;  // by point
  std::string stderr_text;
  std::map<std::uint64_t, std::string> replays;
};

SweepOutput run_sweep_program(const std::string& dir, const std::string& sweep_text, std::vector<std::string> extra) {
  const std::string sweep = dir + "/s.sweep";
  std::ofstream(sweep) << sweep_text;
  std::vector<std::string> argv = {CAMPAIGN_PROGRAM, "--sweep", sweep, "--dir", dir + "/run", "--batch-size", "2"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  SweepOutput out{run_program(argv, dir + "/stderr"), {}, sim::read_text_file(dir + "/stderr"), {}};
  std::ifstream in(dir + "/run/sweep.jsonl");
  std::string line;
  while (std::getline(in, line)) {
    const auto j = nlohmann::json::parse(line);
    out.finals[j.at("id").get<std::uint64_t>()] = j.at("finals").get<std::vector<double>>();
    out.replays[j.at("id").get<std::uint64_t>()] = j.at("replay").get<std::string>();
  }
  return out;
}

constexpr const char* kSweep = "cycles 2\nfine 0.5 1\nlag 0 2\nnoise 1\n";

TEST(SweepProgram, local_and_gnu_parallel_bring_back_every_point_with_the_same_fills) {
  const SweepOutput local = run_sweep_program(scratch("sweep_local"), kSweep, {"--jobs", "2"});
  ASSERT_EQ(local.status, 0) << local.stderr_text;
  ASSERT_EQ(local.finals.size(), 4U);
  for (const auto& [id, finals] : local.finals) EXPECT_EQ(finals.size(), 2U) << "point " << id;
  const std::string dir = scratch("sweep_parallel");
  const SweepOutput parallel = run_sweep_program(dir, kSweep, {"--engine", "parallel", "--jobs", "2"});
  ASSERT_EQ(parallel.status, 0) << "GNU parallel (tools/setup installs it): " << parallel.stderr_text;
  EXPECT_EQ(parallel.finals, local.finals);
  EXPECT_NE(local.stderr_text.find("8 cycles in"), std::string::npos) << local.stderr_text;
  EXPECT_NE(local.stderr_text.find("cycles per core-second"), std::string::npos) << local.stderr_text;
}

// A point's replay runs its scenario on its own and ends with the tank of
// its last cycle (the lagging point: an after-run, then the offset carried).
TEST(SweepProgram, a_points_replay_ends_as_its_last_cycle) {
  const std::string dir = scratch("sweep_replay");
  const SweepOutput out = run_sweep_program(dir, kSweep, {});
  ASSERT_EQ(out.status, 0) << out.stderr_text;
  const std::uint64_t lagging = 1;  // fine 0.5, lag 2
  const std::string summary = dir + "/replay.json";
  ASSERT_EQ(run_program({"sh", "-c", out.replays.at(lagging) + " --summary-json " + summary}), 0) << out.replays.at(lagging);
  const auto j = nlohmann::json::parse(sim::read_text_file(summary));
  EXPECT_NEAR(j.at("end_litres").get<double>(), out.finals.at(lagging).back(), 1e-6);
  EXPECT_EQ(j.at("afterrun_offset").get<int>(), 5);
}

TEST(SweepProgram, resume_keeps_the_batches_that_came_back) {
  const std::string dir = scratch("sweep_resume");
  const SweepOutput first = run_sweep_program(dir, kSweep, {});
  ASSERT_EQ(first.status, 0) << first.stderr_text;
  // A batch's result altered by hand shows that the second run kept it.
  const std::string batch = dir + "/run/batches/0.jsonl";
  auto j = nlohmann::json::parse(sim::read_text_file(batch).substr(0, sim::read_text_file(batch).find('\n')));
  j["finals"] = std::vector<double>{1.5, 2.5};
  std::string rest = sim::read_text_file(batch);
  rest = rest.substr(rest.find('\n') + 1);
  write_file_atomically(batch, j.dump() + "\n" + rest);
  const SweepOutput second = run_sweep_program(dir, kSweep, {"--resume"});
  ASSERT_EQ(second.status, 0) << second.stderr_text;
  EXPECT_EQ(second.finals.at(j.at("id").get<std::uint64_t>()), (std::vector<double>{1.5, 2.5}));
  EXPECT_EQ(second.finals.size(), 4U);
}

TEST(SweepProgram, a_bad_sweep_file_ends_with_status_2_naming_its_line) {
  const SweepOutput bad = run_sweep_program(scratch("sweep_bad"), "cycles 2\nfine 0.5 x\n", {});
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.stderr_text.find("s.sweep:2: bad fine 'x'"), std::string::npos) << bad.stderr_text;
}

}  // namespace
}  // namespace campaign

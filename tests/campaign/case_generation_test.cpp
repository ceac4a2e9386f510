// The cases a fault space makes: every parameter at every instant when
// exhaustive, a seed's own draw within the window when sampled.
#include <gtest/gtest.h>

#include <set>

#include "sim/campaign/fault_space.h"

namespace campaign {
namespace {

// One model's expected cases: how many there are, and the actions of the first and the last, which
// pin the order at both ends.
struct ExhaustiveRow {
  const char* name;
  Model model;
  // The window's end; with a step of one second, 0 leaves the single instant 0.
  std::uint64_t to_us;
  Range ram;
  Range code;
  std::size_t cases;
  const char* first;
  const char* last;
};
void PrintTo(const ExhaustiveRow& row, std::ostream* os) { *os << row.name; }


class Exhaustive : public ::testing::TestWithParam<ExhaustiveRow> {};

TEST_P(Exhaustive, takes_every_parameter_at_every_instant) {
  const ExhaustiveRow& row = GetParam();
  FaultSpace space;
  space.models = {row.model};
  space.from_us = 0;
  space.to_us = row.to_us;
  space.step_us = 1'000'000;
  space.ram = row.ram;
  space.code = row.code;
  const auto cases = generate(space);
  // Stops the test on a wrong count, since front() and back() need at least one case.
  ASSERT_EQ(cases.size(), row.cases);
  EXPECT_EQ(cases.front().fault.action, row.first);
  EXPECT_EQ(cases.front().fault.at_us, 0U);
  EXPECT_EQ(cases.back().fault.action, row.last);
  // The last instant is the end rounded down to a whole step: 2,500,000 gives 2,000,000.
  EXPECT_EQ(cases.back().fault.at_us, row.to_us / 1'000'000 * 1'000'000);
  std::set<std::pair<std::uint64_t, std::string>> distinct;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Ids are the positions in the list, counted from 0.
    EXPECT_EQ(cases[i].id, i);
    // Time and action together identify a case; a repeated pair would leave the set smaller than
    // the list.
    distinct.emplace(cases[i].fault.at_us, cases[i].fault.action);
  }
  EXPECT_EQ(distinct.size(), cases.size()) << "no case twice";
}

// Both ends belong to a range: these are two RAM bytes.
constexpr Range kRam{0x2000'0000, 0x2000'0001};
// Even addresses from 0 to 6 make four jump targets, the end included.
constexpr Range kCode{0x0800'0000, 0x0800'0006};

// The counts are parameters times instants. Actuators: 4 that can stick, on or off, at 0, 1 and 2
// s make 24. Level lines: 7 with 3 settings make 21. Registers: 17 of 32 bits. RAM: 2 bytes of 8
// bits make 16. The display link has one action at two instants, so its first and last actions are
// the same.
INSTANTIATE_TEST_SUITE_P(
    Models, Exhaustive,
    ::testing::Values(
        ExhaustiveRow{"actuators_over_three_instants", Model::actuator, 2'500'000, kRam, kCode, 24, "plant stuck pump on",
                      "plant stuck blowout off"},
        ExhaustiveRow{"level_lines", Model::level_line, 0, kRam, kCode, 21, "set level0 high", "set level6 open"},
        ExhaustiveRow{"key", Model::key, 0, kRam, kCode, 3, "set key high", "set key open"},
        ExhaustiveRow{"registers", Model::reg_flip, 0, kRam, kCode, 17 * 32, "inject flip reg r0 0", "inject flip reg xpsr 31"},
        ExhaustiveRow{"ram_bytes_and_bits", Model::ram_flip, 0, kRam, kCode, 16, "inject flip ram 0x20000000 0",
                      "inject flip ram 0x20000001 7"},
        ExhaustiveRow{"jumps_to_even_addresses", Model::jump, 0, kRam, kCode, 4, "inject jump 0x08000000",
                      "inject jump 0x08000006"},
        ExhaustiveRow{"usarts", Model::stop_uart, 0, kRam, kCode, 2, "inject stop-uart 2", "inject stop-uart 3"},
        ExhaustiveRow{"display_link", Model::display_link, 1'000'000, kRam, kCode, 2, "display silence on",
                      "display silence on"},
        ExhaustiveRow{"hang", Model::hang, 0, kRam, kCode, 1, "inject hang", "inject hang"}),
    [](const auto& info) { return std::string(info.param.name); });

FaultSpace sampled(std::vector<Model> models, std::uint64_t seed) {
  FaultSpace space;
  space.models = std::move(models);
  // Drawn for each model, not in total: two models give 100 cases.
  space.samples = 50;
  space.seed = seed;
  // Not a whole millisecond on purpose of the bounds below: the earliest instant that can be drawn
  // is 1,001,000.
  space.from_us = 1'000'500;
  space.to_us = 47'000'000;
  return space;
}

// Keeps the order of the cases, so comparing two results compares the order of the draws too.
std::vector<std::pair<std::uint64_t, std::string>> faults_of(const std::vector<Case>& cases, Model model) {
  std::vector<std::pair<std::uint64_t, std::string>> out;
  for (const Case& c : cases) {
    if (c.fault.model == model) out.emplace_back(c.fault.at_us, c.fault.action);
  }
  return out;
}

TEST(Sampled, a_seed_draws_the_same_cases_within_the_window_at_whole_milliseconds) {
  const auto cases = generate(sampled({Model::reg_flip, Model::actuator}, 7));
  ASSERT_EQ(cases.size(), 100U);
  for (const Case& c : cases) {
    EXPECT_GE(c.fault.at_us, 1'001'000U);
    EXPECT_LE(c.fault.at_us, 47'000'000U);
    EXPECT_EQ(c.fault.at_us % 1000, 0U);
  }
  EXPECT_EQ(faults_of(cases, Model::reg_flip), faults_of(generate(sampled({Model::reg_flip, Model::actuator}, 7)), Model::reg_flip));
  // Leaving out the actuator model does not change the register draws, as the next test shows for
  // another pair, so the difference comes from the seed.
  EXPECT_NE(faults_of(cases, Model::reg_flip), faults_of(generate(sampled({Model::reg_flip}, 8)), Model::reg_flip));
  std::set<std::uint64_t> instants;
  for (const Case& c : cases) instants.insert(c.fault.at_us);
  // The window holds 46,000 whole milliseconds, so 100 draws should rarely meet; a draw stuck in a
  // small part of it would repeat itself.
  EXPECT_GT(instants.size(), 90U) << "the instants spread over the window";
}

TEST(Sampled, adding_a_model_leaves_the_cases_of_the_others) {
  const auto alone = generate(sampled({Model::actuator}, 3));
  // The added model stands first in the list: if the models shared one run of random numbers, its
  // draws would shift those of the actuators.
  const auto with_more = generate(sampled({Model::level_line, Model::actuator}, 3));
  EXPECT_EQ(faults_of(alone, Model::actuator), faults_of(with_more, Model::actuator));
}

// Goes through models() itself, so a model added to that list is checked without a change here.
TEST(FaultModels, every_model_has_a_name_that_reads_back) {
  for (const ModelInfo& m : models()) {
    EXPECT_EQ(model_named(m.name), m.model);
    EXPECT_EQ(name_of(m.model), m.name);
  }
  EXPECT_FALSE(model_named("bitflip"));
}

}  // namespace
}  // namespace campaign

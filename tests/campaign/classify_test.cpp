// Classification of hand-made traces (tests/campaign/fixtures/) against a
// golden run: one fixture a class, and the merge check of the batches.
#include <gtest/gtest.h>

#include "sim/campaign/case_result.h"
#include "sim/campaign/classify.h"

namespace campaign {
namespace {

// The name is given without directory or extension, so "golden" reads golden.jsonl under
// CAMPAIGN_FIXTURES. Each call reads the file anew.
RunDigest fixture(const std::string& name) { return read_digest_file(std::string(CAMPAIGN_FIXTURES) + "/" + name + ".jsonl"); }

// One fault and trace with the verdict expected of them. An empty time_to_safe_us is an
// expectation too: the verdict must then carry no time at all.
struct ClassRow {
  const char* fixture;
  Fault fault;
  Outcome outcome;
  std::optional<std::uint64_t> time_to_safe_us;
};
// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stay in the namespace of
// ClassRow. A failing row then shows its fixture's name.
void PrintTo(const ClassRow& row, std::ostream* os) { *os << row.fixture; }


class Classify : public ::testing::TestWithParam<ClassRow> {};

TEST_P(Classify, judges_the_trace_against_the_golden_run) {
  const ClassRow& row = GetParam();
  const Golden golden(fixture("golden"));
  const Verdict v = classify(golden, fixture(row.fixture), row.fault, Limits{});
  EXPECT_EQ(name_of(v.outcome), name_of(row.outcome)) << v.reason;
  EXPECT_EQ(v.time_to_safe_us, row.time_to_safe_us);
  // This ties the divergence to the outcome, not to the fixture: the last row reuses the masked
  // trace, expects a hazard and so must report a divergence as well.
  EXPECT_EQ(v.first_divergence.has_value(), row.outcome != Outcome::masked) << "masked exactly when nothing diverged";
}

// Fault times are in microseconds, so 15'000'000 is 15 s into the run.
const Fault kAt15s{Model::display_link, 15'000'000, "display silence on"};

// The masked trace stands here under two faults, once judged masked and once a hazard, which shows
// that classify() weighs the fault as well as the trace.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, Classify,
    ::testing::Values(ClassRow{"masked", kAt15s, Outcome::masked, std::nullopt},
                      ClassRow{"safe", kAt15s, Outcome::safe, 5'000'000},
                      ClassRow{"recovered", kAt15s, Outcome::recovered, 5'000'000},
                      ClassRow{"wrong_dose", kAt15s, Outcome::wrong_dose, std::nullopt},
                      ClassRow{"hazard", kAt15s, Outcome::hazard, std::nullopt},
                      ClassRow{"hang", kAt15s, Outcome::hang, std::nullopt},
                      // The lines as in the golden run, but the plant keeps the pump on from 44 s: on
                      // with the key released past the after-run and blow-out.
                      ClassRow{"masked", Fault{Model::actuator, 44'000'000, "plant stuck pump on"}, Outcome::hazard,
                               std::nullopt}),
    [](const auto& info) {
      // GoogleTest needs unique test names, and the masked fixture occurs twice; the index makes
      // them masked_0 and masked_6.
      return std::string(info.param.fixture) + "_" + std::to_string(info.index);
    });

TEST(Golden, lets_the_pump_and_valves_run_with_the_key_released_as_long_as_its_after_run_and_blow_out) {
  const Golden golden(fixture("golden"));
  // The difference is 3'085'950 us, about 3.1 s, and must match to the microsecond. A changed
  // golden fixture needs new numbers here.
  EXPECT_EQ(golden.released_on_limit_us, 47'605'069U - 44'519'119U);
}

// The same two traces are a hazard and a wrong dose under the default Limits in the table above.
// With both bounds widened they must come out masked, so the verdicts hang on these settings.
TEST(Classify, the_margin_and_tolerance_move_the_bounds) {
  const Golden golden(fixture("golden"));
  Limits wide;
  wide.margin_litres = 10;
  wide.tolerance_litres = 50;
  EXPECT_EQ(classify(golden, fixture("hazard"), kAt15s, wide).outcome, Outcome::masked);
  EXPECT_EQ(classify(golden, fixture("wrong_dose"), kAt15s, wide).outcome, Outcome::masked);
}

TEST(Classify, only_a_normal_end_of_dosing_sim_is_judged) {
  // Statuses 3 and 5 count as completed just as 0 does. Only the first element spells out
  // std::pair: the list's type is deduced from it and the others convert.
  for (const auto& [status, completed] : {std::pair{0, true}, {3, true}, {5, true}, {1, false}, {2, false}, {4, false}, {139, false}}) {
    EXPECT_EQ(run_completed(status), completed) << status;
  }
}

TEST(Digest, a_line_that_is_no_record_is_refused) {
  // The first line is a good record, so the exception has to come from the second. Its type
  // matters: nlohmann's own exceptions do not derive from std::runtime_error.
  std::istringstream bad("{\"t_us\":0,\"kind\":\"tank\",\"litres\":0}\nnot json\n");
  EXPECT_THROW(read_digest(bad), std::runtime_error);
}

// ---- the merge of the batches' records ------------------------------------------------
std::string record(std::uint64_t id) {
  // Only the id varies, so a repeated id gives two identical lines. dump() without an indent keeps
  // the record on one line.
  CaseResult r;
  r.c = Case{id, Fault{Model::key, 1000, "set key low"}};
  r.outcome = Outcome::safe;
  r.time_to_safe_us = 20;
  return to_json(r).dump();
}

// The ids are in the order the records arrive; the other lists hold what merge() must report. An
// id that comes twice is listed once in duplicated.
struct MergeRow {
  const char* name;
  std::vector<std::uint64_t> ids;
  std::vector<std::uint64_t> missing;
  std::vector<std::uint64_t> duplicated;
  std::vector<std::uint64_t> unknown;
};
void PrintTo(const MergeRow& row, std::ostream* os) { *os << row.name; }


class Merge : public ::testing::TestWithParam<MergeRow> {};

TEST_P(Merge, every_case_comes_back_exactly_once) {
  const MergeRow& row = GetParam();
  std::vector<std::string> lines;
  for (const std::uint64_t id : row.ids) lines.push_back(record(id));
  // A campaign of 4 cases has the ids 0 to 3, so 9 is unknown while 2 is missing from {0, 1, 3}.
  const Merged m = merge(lines, 4);
  EXPECT_EQ(m.missing, row.missing);
  EXPECT_EQ(m.duplicated, row.duplicated);
  EXPECT_EQ(m.unknown, row.unknown);
  EXPECT_EQ(m.complete(), row.missing.empty() && row.duplicated.empty() && row.unknown.empty());
  EXPECT_EQ(m.problems().empty(), m.complete());
  // Strictly rising ids mean sorted and without repeats: {2, 0, 3, 1} must come back as 0, 1, 2,
  // 3, and {0, 1, 2, 2, 3} may keep just one 2. Starting at 1 avoids an unsigned underflow when
  // there are no results.
  for (std::size_t i = 1; i < m.results.size(); ++i) EXPECT_LT(m.results[i - 1].c.id, m.results[i].c.id);
}

INSTANTIATE_TEST_SUITE_P(Batches, Merge,
                         ::testing::Values(MergeRow{"complete_in_any_order", {2, 0, 3, 1}, {}, {}, {}},
                                           MergeRow{"a_missing_case", {0, 1, 3}, {2}, {}, {}},
                                           MergeRow{"a_duplicate", {0, 1, 2, 2, 3}, {}, {2}, {}},
                                           MergeRow{"a_case_beyond_the_campaign", {0, 1, 2, 3, 9}, {}, {}, {9}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Results, a_record_reads_back_as_written) {
  CaseResult r;
  r.c = Case{7, Fault{Model::actuator, 12'000, "plant stuck coarse off"}};
  r.outcome = Outcome::wrong_dose;
  r.final_litres = 95.5;
  r.peak_litres = 96;
  r.first_divergence = Divergence{12'500, "coarse off at 16.9s", "coarse off at 12.5s"};
  r.exit_status = 3;
  r.represses = 1;
  r.reason = "why";
  r.replay = "dosing-sim --scenario 7.scn";
  // The JSON forms are compared, so a new field is covered only once to_json() writes it.
  // time_to_safe_us stays unset, which takes an empty optional through the round trip too.
  EXPECT_EQ(to_json(result_from_json(to_json(r))), to_json(r));
}

}  // namespace
}  // namespace campaign

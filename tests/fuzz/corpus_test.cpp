// Replays every harness's seeds in every host build, so the checks run
// without the fuzzer too: the seed corpus in tests/fuzz/corpus/NAME and the
// example files the harness takes as seeds.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "tests/fuzz/harnesses.h"

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> seeds_of(const fuzz::Harness& harness) {
  const fs::path source = DOSING_SOURCE_DIR;
  std::vector<fs::path> seeds;
  for (const auto& entry : fs::directory_iterator(source / "tests/fuzz/corpus" / harness.name)) {
    seeds.push_back(entry.path());
  }
  if (!harness.examples_dir.empty()) {
    for (const auto& entry : fs::directory_iterator(source / harness.examples_dir)) {
      if (entry.path().extension() == harness.examples_ending) seeds.push_back(entry.path());
    }
  }
  return seeds;
}

class Seeds : public ::testing::TestWithParam<fuzz::Harness> {};

TEST_P(Seeds, every_seed_keeps_the_checks) {
  const fuzz::Harness& harness = GetParam();
  const std::vector<fs::path> seeds = seeds_of(harness);
  EXPECT_FALSE(seeds.empty());
  for (const fs::path& seed : seeds) {
    std::ifstream in(seed, std::ios::binary);
    const std::vector<std::uint8_t> input{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(harness.run(input), "") << seed;
  }
}

INSTANTIATE_TEST_SUITE_P(Harnesses, Seeds, ::testing::ValuesIn(fuzz::kHarnesses),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

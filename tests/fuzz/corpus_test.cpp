// Runs the receive path harness over the seed corpus in every host build, so
// the invariants are checked without the fuzzer too.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "tests/fuzz/receive_path_harness.h"

namespace {

TEST(ReceivePathCorpus, every_seed_keeps_the_invariants) {
  const std::filesystem::path dir = DOSING_FUZZ_CORPUS;
  std::size_t seeds = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::vector<std::uint8_t> program{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(fuzz::run_receive_program(program), "") << entry.path();
    ++seeds;
  }
  EXPECT_GT(seeds, 0u);
}

}  // namespace

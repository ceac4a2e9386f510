// dosing-sim's --gdb and --gdb-wait: what they need, and what they leave.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "sim/cli_options.h"
#include "sim/exit_status.h"

namespace {

// Builds the argument array main would get: the program name first, a null pointer last and not
// counted. Two words give a count of 3 and an array of 4. The pointers lead into the strings of
// words, so nothing may be added to it once they are taken.
sim::CommandLine parse(std::vector<std::string> words) {
  words.insert(words.begin(), "dosing-sim");
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  return sim::parse_command_line(static_cast<int>(words.size()), argv.data());
}

struct RefusedCase {
  const char* name;
  std::vector<std::string> words;
  // GoogleTest finds this by argument lookup and prints the name in place of the raw bytes of the
  // struct.
  friend void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }
};

class Refused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(Refused, options_that_do_not_fit_are_refused_as_bad_input) {
  const sim::CommandLine line = parse(GetParam().words);
  EXPECT_FALSE(line.options);
  EXPECT_EQ(line.status, sim::exit_status::kBadInput);
}

// Each case has one thing wrong and is otherwise complete, so the refusal can have no other cause;
// 70000 is past 65535, the highest TCP port.
INSTANTIATE_TEST_SUITE_P(
    GdbOptions, Refused,
    ::testing::Values(RefusedCase{"gdb_without_the_image", {"--gdb", "3333", "--view", "none"}},
                      RefusedCase{"wait_without_gdb", {"--image", "x.elf", "--gdb-wait", "--view", "none"}},
                      RefusedCase{"port_out_of_range", {"--image", "x.elf", "--gdb", "70000", "--view", "none"}},
                      RefusedCase{"port_not_a_number", {"--image", "x.elf", "--gdb", "soon", "--view", "none"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GdbOptions, port_and_wait_are_taken_with_the_image) {
  const sim::CommandLine line = parse({"--image", "x.elf", "--gdb", "0", "--gdb-wait", "--view", "none"});
  // Stops the test here if the line was refused, since the next lines dereference options.
  ASSERT_TRUE(line.options);
  EXPECT_EQ(line.options->gdb_port, 0);
  EXPECT_TRUE(line.options->gdb_wait);
  const sim::CommandLine plain = parse({"--image", "x.elf", "--view", "none"});
  ASSERT_TRUE(plain.options);
  EXPECT_FALSE(plain.options->gdb_port);
  EXPECT_FALSE(plain.options->gdb_wait);
}

}  // namespace

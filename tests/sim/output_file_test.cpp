// The output file: every byte written reaches the file in order, and a file
// that cannot be written says so when it is closed.
#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include <sys/stat.h>

#include "sim/output_file.h"
#include "tests/sim/sim_run.h"

namespace {

// Text written piece by piece reaches the file whole and in order, whatever
// the pieces' sizes against the file's own buffer, flushed on the way or not.
struct PieceCase {
  const char* name;
  std::size_t longest;  // of a piece
};

class OutputFilePieces : public ::testing::TestWithParam<PieceCase> {};

TEST_P(OutputFilePieces, reach_the_file_every_byte_in_order) {
  const std::string path = simtest::temp_path("pieces.txt");
  std::string expected;
  {
    sim::OutputFile file(path);
    std::mt19937 random(7);
    for (int piece = 0; piece < 3000; ++piece) {
      const std::size_t length = piece % 97 == 0 ? GetParam().longest : random() % (GetParam().longest + 1);
      std::string text(length, ' ');
      for (std::size_t i = 0; i < length; ++i) text[i] = static_cast<char>('a' + (piece + i) % 26);
      file.write(text);
      expected += text;
      if (piece % 500 == 250) {
        const std::string line = fmt::format("<a line of its own {}>\n", std::string(2000, '='));
        file.write(line);
        expected += line;
      }
      if (piece % 1000 == 999) {
        file.flush();
        ASSERT_EQ(simtest::read_file(path), expected) << "after piece " << piece;
      }
    }
    ASSERT_FALSE(file.close());
  }
  EXPECT_EQ(simtest::read_file(path), expected);
}

INSTANTIATE_TEST_SUITE_P(Table, OutputFilePieces,
                         ::testing::Values(PieceCase{"a_byte", 1}, PieceCase{"up_to_forty_bytes", 40},
                                           PieceCase{"up_to_four_kib", 4096},
                                           PieceCase{"up_to_past_the_file_buffer", 100'000}),
                         [](const ::testing::TestParamInfo<PieceCase>& info) { return std::string(info.param.name); });

// Once it is closed the file holds every byte written and no more than a
// few blocks past them (whatever the file system allocates on its own).
TEST(OutputFile, leaves_the_file_its_text_and_no_blocks_past_it) {
  const std::string path = simtest::temp_path("allocated.txt");
  std::string expected;
  {
    sim::OutputFile file(path);
    for (int line = 0; line < 60'000; ++line) {
      const std::string piece = fmt::format("#{}\n1!\n", 1'000'000 + line * 868);
      file.write(piece);
      expected += piece;
      if (line % 7000 == 6999) file.flush();
    }
    ASSERT_FALSE(file.close());
  }
  EXPECT_EQ(simtest::read_file(path), expected);
  struct stat status {};
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  EXPECT_EQ(static_cast<std::size_t>(status.st_size), expected.size());
  EXPECT_LE(static_cast<std::uint64_t>(status.st_blocks) * 512, expected.size() + (std::uint64_t{1} << 16));
}

TEST(OutputFile, that_cannot_be_opened_throws_naming_it) {
  try {
    sim::OutputFile file("/nonexistent-directory/trace.jsonl");
    FAIL() << "opened";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "cannot write /nonexistent-directory/trace.jsonl: No such file or directory");
  }
}

// The first failed write is kept; later writes are dropped and the error is
// told once the file is closed, and again when asked.
TEST(OutputFile, that_cannot_be_written_says_so_when_closed) {
  sim::OutputFile file("/dev/full");
  for (int i = 0; i < 100; ++i) file.write(std::string(10'000, 'x'));
  const auto& error = file.close();
  ASSERT_TRUE(error);
  EXPECT_EQ(*error, "cannot write /dev/full: No space left on device");
  EXPECT_EQ(file.error(), error);
  file.write("more");
  EXPECT_EQ(file.close(), error);
}

}  // namespace

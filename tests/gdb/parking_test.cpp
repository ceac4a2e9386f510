// Parked copies of a process (gdb's checkpoints) and files written once by
// the processes that carry a run on in turn.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "sim/gdb/parking.h"
#include "sim/output_file.h"
#include "tests/support/fresh_process.h"

namespace {

std::string scratch(const std::string& name) {
  const char* dir = std::getenv("TEST_TMPDIR");
  return std::string(dir != nullptr ? dir : "/tmp/") + name;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The copy woken from a reusable checkpoint goes on with the state it was
// parked with, the task it was given and the descriptor passed along; the
// checkpoint waits again, for the woken process to wake it once more, and
// ends when nobody can any more.
TEST(Parking, a_woken_copy_goes_on_from_where_it_was_parked_and_can_wake_the_checkpoint_again) {
  EXPECT_TRUE(test::in_fresh_process([] {
    int answers[2];
    ASSERT_EQ(::pipe(answers), 0);
    int counter = 7;  // the state the copies see
    const gdb::Parked parked = gdb::park(true, -1);
    if (parked.wake) {
      // A copy: say what it has, through the descriptor it was given, and
      // wake the checkpoint again the first time.
      const std::uint64_t target = parked.wake->target.instructions;
      const std::string said = std::to_string(counter) + " " + std::to_string(target) + "\n";
      if (::write(parked.gdb_fd, said.data(), said.size()) < 0) std::_Exit(1);
      if (target == 1000) {
        gdb::Wake again{gdb::Wake::Task::kRunTo};
        again.target.instructions = 2000;
        if (!gdb::wake(parked.channel, again, parked.gdb_fd)) std::_Exit(1);
      }
      std::_Exit(0);
    }
    ASSERT_GE(parked.channel, 0);
    counter = 99;  // after the fork: not the copy's
    gdb::Wake wake{gdb::Wake::Task::kRunTo};
    wake.target.instructions = 1000;
    ASSERT_TRUE(gdb::wake(parked.channel, wake, answers[1]));
    ::close(answers[1]);
    ::close(parked.channel);
    std::string heard;
    char buffer[64];
    for (ssize_t n; (n = ::read(answers[0], buffer, sizeof buffer)) > 0;) heard.append(buffer, static_cast<std::size_t>(n));
    EXPECT_EQ(heard, "7 1000\n7 2000\n");
    EXPECT_EQ(counter, 99);
  }));
}

// A copy dropped (or left when its channel closes) ends on its own: the
// process that parked it has no zombie to wait for, however many
// checkpoints a long session drops.
TEST(Parking, dropped_copies_leave_no_zombies_behind) {
  EXPECT_TRUE(test::in_fresh_process([] {
    for (const bool reusable : {true, false}) {
      const gdb::Parked dropped = gdb::park(reusable, -1);
      if (dropped.wake) std::_Exit(1);  // a dropped copy is never woken
      ASSERT_GE(dropped.channel, 0);
      ASSERT_TRUE(gdb::wake(dropped.channel, gdb::Wake{}, -1));
      ::close(dropped.channel);
      const gdb::Parked left = gdb::park(reusable, -1);
      if (left.wake) std::_Exit(1);
      ASSERT_GE(left.channel, 0);
      ::close(left.channel);
    }
    // Blocks until both copies have ended; a copy left as a zombie would be
    // reaped here instead.
    int status = 0;
    EXPECT_EQ(::waitpid(-1, &status, 0), -1);
    EXPECT_EQ(errno, ECHILD);
  }));
}

// A copy parked at byte 4 of the trace, woken after the process that went
// on had written 8 and ended, writes only what lies past those 8.
TEST(Parking, a_file_is_written_once_by_the_processes_that_carry_the_run_on) {
  const std::string path = scratch("once.txt");
  EXPECT_TRUE(test::in_fresh_process([&] {
    std::uint64_t* furthest = gdb::shared_counters(1);
    {
      sim::OutputFile file(path);
      file.write_once_with(furthest);
      file.write("one\n");
      const gdb::Parked parked = gdb::park(false, -1);
      if (parked.wake) {
        file.write("two\n");  // the same bytes again: dropped
        file.write("three\n");
        file.close();
        std::_Exit(0);
      }
      file.write("two\n");
      file.close();
      EXPECT_EQ(*furthest, 8u);
      ASSERT_TRUE(gdb::wake(parked.channel, gdb::Wake{gdb::Wake::Task::kRunTo}, -1));
      ::close(parked.channel);
    }
    int status = 0;
    while (::wait(&status) > 0) {
    }
  }));
  EXPECT_EQ(read_file(path), "one\ntwo\nthree\n");
}

}  // namespace

// A program run as a child process, its standard output on a pipe; killed,
// if it still runs, when the object goes.
//
//   test::ChildProcess sim({PROGRAM, "--view", "web"});
//   const std::string first = sim.line();
//   sim.signal(SIGTERM);
//   EXPECT_EQ(WEXITSTATUS(sim.wait()), 143);
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace test {

class ChildProcess {
 public:
  // `args[0]` is the program's path. `quiet`: its standard error goes to /dev/null.
  explicit ChildProcess(std::vector<std::string> args, bool quiet = false);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The read end of its standard output.
  int out() const { return out_; }
  // The next line it prints, without its line end.
  std::string line();
  void signal(int number);
  // Waits for its end: its wait status.
  int wait();
  // Its wait status if it has ended.
  std::optional<int> ended();

 private:
  int pid_ = -1;
  int out_ = -1;
};

}  // namespace test

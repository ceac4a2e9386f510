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
  // `args[0]` is the program's path. Its standard error goes to the file
  // `stderr_path` when one is named ("/dev/null" to silence it), else stays ours.
  explicit ChildProcess(std::vector<std::string> args, const std::string& stderr_path = "");
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The read end of its standard output.
  int out() const { return out_; }
  // The next line it prints, without its line end.
  std::string line();
  // All it prints until it closes its standard output.
  std::string rest();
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

/*
 * Forks, runs the body in the child and turns its outcome into an exit status: 0 passed, 1 failed
 * assertion, 2 exception. The parent waits and returns true only for 0.
 */
#include "tests/support/fresh_process.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <exception>

namespace test {

bool in_fresh_process(const std::function<void()>& body) {
  // Output still buffered here would be copied by fork and printed twice.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork failed";
    return false;
  }
  if (pid == 0) {
    int status = 0;
    try {
      body();
      status = ::testing::Test::HasFailure() ? 1 : 0;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "exception in test body: %s\n", e.what());
      status = 2;
    } catch (...) {
      std::fprintf(stderr, "unknown exception in test body\n");
      status = 2;
    }
    // _exit does not flush stdio, so buffered output must go out first.
    std::fflush(nullptr);
    _exit(status);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) {
    ADD_FAILURE() << "waitpid failed";
    return false;
  }
  if (WIFSIGNALED(status)) {
    ADD_FAILURE() << "test body died with signal " << WTERMSIG(status);
    return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace test

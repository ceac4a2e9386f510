// With --gdb the process the user started only waits: the run goes on in a
// child of its own process group, and after going back in processes forked
// from a checkpoint (history.h). Whichever ends the run reports its exit
// status here, so the shell sees the run end once, with the run's status.
#pragma once

namespace gdb {

class Supervisor {
 public:
  // Forks. Returns in the child, where the run goes on; the parent waits for
  // the run's status and exits with it, passing a stop signal (SIGINT,
  // SIGTERM, SIGHUP) it gets on to the run's processes. Throws
  // std::runtime_error when it cannot fork.
  Supervisor();
  Supervisor(const Supervisor&) = delete;
  Supervisor& operator=(const Supervisor&) = delete;

  // The run's exit status, from the process that ends it (once).
  void report(int status) const;

 private:
  int status_fd_ = -1;
};

}  // namespace gdb

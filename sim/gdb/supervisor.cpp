#include "sim/gdb/supervisor.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace gdb {

namespace {

volatile std::sig_atomic_t g_forward = 0;

void remember(int signal) { g_forward = signal; }

[[noreturn]] void supervise(pid_t child, int status_fd) {
  struct sigaction action {};
  action.sa_handler = remember;
  sigemptyset(&action.sa_mask);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction before {};
    ::sigaction(signal, nullptr, &before);
    if (before.sa_handler != SIG_IGN) ::sigaction(signal, &action, nullptr);  // nohup's ignore stays
  }
  // A child that ends interrupts the read below, so the copies of the run
  // that this process adopts and that are dropped during the session are
  // reaped as they end, not at the end of the session.
  struct sigaction child_ended {};
  child_ended.sa_handler = [](int) {};
  sigemptyset(&child_ended.sa_mask);
  ::sigaction(SIGCHLD, &child_ended, nullptr);
  int first = -1;
  const auto reap = [&first, child](int flags) {
    for (;;) {
      int status = 0;
      const pid_t pid = ::waitpid(-1, &status, flags);
      if (pid <= 0) return;
      if (pid == child) first = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
  };
  int reported = -1;
  unsigned char byte = 0;
  for (;;) {
    const ssize_t n = ::read(status_fd, &byte, 1);
    if (n == 1) {
      reported = byte;
      continue;
    }
    if (n < 0 && errno == EINTR) {
      reap(WNOHANG);
      if (const int signal = g_forward) {
        g_forward = 0;
        ::kill(-child, signal);
      }
      continue;
    }
    break;  // every process of the run has ended
  }
  // Orphans of the run (this process is their subreaper) and the first child.
  reap(0);
  if (reported >= 0) std::_Exit(reported);
  std::_Exit(first > 0 ? first : 1);
}

}  // namespace

Supervisor::Supervisor() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(std::string("--gdb: pipe: ") + std::strerror(errno));
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error(std::string("--gdb: fork: ") + std::strerror(errno));
  if (child > 0) {
    ::close(fds[1]);
    ::setpgid(child, child);
    if (::isatty(STDIN_FILENO)) {
      std::signal(SIGTTOU, SIG_IGN);
      ::tcsetpgrp(STDIN_FILENO, child);
    }
    supervise(child, fds[0]);
  }
  ::setpgid(0, 0);
  if (::isatty(STDIN_FILENO)) {
    std::signal(SIGTTOU, SIG_IGN);
    ::tcsetpgrp(STDIN_FILENO, ::getpid());
    std::signal(SIGTTOU, SIG_DFL);
  }
  ::close(fds[0]);
  status_fd_ = fds[1];
}

void Supervisor::report(int status) const {
  const auto byte = static_cast<unsigned char>(status);
  while (::write(status_fd_, &byte, 1) < 0 && errno == EINTR) {
  }
}

}  // namespace gdb

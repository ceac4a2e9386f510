#include "sim/gdb/parking.h"

#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace gdb {

namespace {

// One wake message and, as ancillary data, the gdb connection.
bool receive(int channel, Wake& wake, int& gdb_fd) {
  iovec io{&wake, sizeof wake};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
  msghdr message{};
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t n;
  do {
    n = ::recvmsg(channel, &message, MSG_CMSG_CLOEXEC);
  } while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(sizeof wake)) return false;
  gdb_fd = -1;
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) std::memcpy(&gdb_fd, CMSG_DATA(c), sizeof gdb_fd);
  }
  return true;
}

// Returns only in the process that is to go on.
Parked wait_parked(int channel, bool reusable) {
  // A waiting copy outlives a stop signal: the run's live process takes it.
  constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
  struct sigaction before[3] = {};
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  for (int i = 0; i < 3; ++i) ::sigaction(kStopSignals[i], &ignore, &before[i]);
  const auto restore = [&] {
    for (int i = 0; i < 3; ++i) ::sigaction(kStopSignals[i], &before[i], nullptr);
  };
  for (;;) {
    Wake wake;
    int gdb_fd = -1;
    if (!receive(channel, wake, gdb_fd) || wake.task == Wake::Task::kDrop) std::_Exit(0);
    if (!reusable) {
      ::close(channel);
      restore();
      return Parked{-1, wake, gdb_fd};
    }
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) std::_Exit(1);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(pair[1]);
      ::close(channel);
      restore();
      return Parked{pair[0], wake, gdb_fd};
    }
    // The copy keeps waiting, now on the channel the woken process holds.
    ::close(pair[0]);
    if (gdb_fd >= 0) ::close(gdb_fd);
    ::close(channel);
    channel = pair[1];
  }
}

}  // namespace

Parked park(bool reusable, int close_in_copy) {
  std::fflush(nullptr);
  // The copies end on their own (dropped, or their channel closed) and
  // nobody waits for them: the kernel reaps them, in this process and in the
  // copies forked from it, which park in turn.
  ::signal(SIGCHLD, SIG_IGN);
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return Parked{};
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(pair[0]);
    ::close(pair[1]);
    return Parked{};
  }
  if (pid > 0) {
    ::close(pair[1]);
    return Parked{pair[0], std::nullopt, -1};
  }
  ::close(pair[0]);
  if (close_in_copy >= 0) ::close(close_in_copy);
  return wait_parked(pair[1], reusable);
}

std::uint64_t* shared_counters(std::size_t count) {
  void* memory = ::mmap(nullptr, count * sizeof(std::uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) throw std::runtime_error(std::string("--gdb: shared memory: ") + std::strerror(errno));
  return static_cast<std::uint64_t*>(memory);
}

bool wake(int channel, const Wake& wake, int gdb_fd) {
  iovec io{const_cast<Wake*>(&wake), sizeof wake};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  if (gdb_fd >= 0) {
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&message);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &gdb_fd, sizeof gdb_fd);
  }
  ssize_t n;
  do {
    n = ::sendmsg(channel, &message, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(sizeof wake);
}

}  // namespace gdb

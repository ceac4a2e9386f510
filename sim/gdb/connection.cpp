/*
 * Carries gdb's packets over a loopback TCP socket. Listener hands out a socket number, which a
 * Connection then owns and closes. All input goes through read_some(), which feeds the packet
 * reader and queues what it completes in waiting_; next() takes from the front of that queue,
 * while interrupted() picks an interrupt out of it and leaves the packets in order. A failed read
 * or write sets closed_, after which open() stays false.
 */
#include "sim/gdb/connection.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "sim/loopback.h"

namespace gdb {

namespace {

constexpr int kPollMs = 200;

}  // namespace

Listener::Listener(int port) : fd_(sim::bind_loopback(port)) {
  // Reads errno as the failed call left it, so no other system call may come between that call and
  // this.
  const auto refuse = [port](const char* what) {
    return std::runtime_error("--gdb " + std::to_string(port) + ": cannot " + what + " on 127.0.0.1:" +
                              std::to_string(port) + ": " + std::strerror(errno));
  };
  if (!fd_.valid()) throw refuse("listen");
  if (::listen(fd_.get(), 1) != 0) throw refuse("listen");
  port_ = sim::bound_port(fd_);
}

int Listener::accept_now() const {
  pollfd p{fd_.get(), POLLIN, 0};
  // The zero timeout keeps accept4 from blocking when nobody is connecting.
  if (::poll(&p, 1, 0) <= 0) return -1;
  const int fd = ::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC);
  if (fd >= 0) {
    // Debugger traffic is many small packets, each waiting for its answer; Nagle's algorithm would
    // delay them.
    const int yes = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  }
  return fd;
}

int Listener::accept_waiting(const std::function<bool()>& give_up) const {
  for (;;) {
    pollfd p{fd_.get(), POLLIN, 0};
    // The timeout bounds how long a `give_up` that has turned true can go unnoticed.
    if (::poll(&p, 1, kPollMs) > 0) {
      const int fd = accept_now();
      if (fd >= 0) return fd;
    }
    if (give_up && give_up()) return -1;
  }
}

Connection::~Connection() {
  if (fd_ >= 0) ::close(fd_);
}

void Connection::forget() { fd_ = -1; }

// Returns true after one successful recv, even if that completed no packet, so callers loop. False
// means nothing to read, given up, or closed; open() tells the last from the others.
bool Connection::read_some(bool wait, const std::function<bool()>& give_up) {
  for (;;) {
    pollfd p{fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, wait ? kPollMs : 0);
    if (ready < 0 && errno != EINTR) {
      closed_ = true;
      return false;
    }
    if (ready <= 0) {
      if (!wait || (give_up && give_up())) return false;
      continue;
    }
    char buffer[4096];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) {
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      closed_ = true;
      return false;
    }
    for (Received& r : reader_.take_all(std::string_view(buffer, static_cast<std::size_t>(n)))) {
      if (r.kind == Received::Kind::kBadPacket) {
        write_all("-");
        continue;
      }
      if (r.kind == Received::Kind::kPacket && acks_) write_all("+");
      waiting_.push_back(std::move(r));
    }
    return true;
  }
}

std::optional<Received> Connection::next(const std::function<bool()>& give_up) {
  while (waiting_.empty()) {
    if (!open() || !read_some(true, give_up)) {
      if (!waiting_.empty()) break;
      return std::nullopt;
    }
  }
  Received r = std::move(waiting_.front());
  waiting_.erase(waiting_.begin());
  return r;
}

bool Connection::interrupted() {
  if (!open()) return false;
  // Drains the socket first, since the interrupt byte may lie behind packets already sent.
  while (read_some(false, nullptr)) {
  }
  for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
    if (it->kind == Received::Kind::kInterrupt) {
      waiting_.erase(it);
      return true;
    }
  }
  return false;
}

bool Connection::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error here, instead of a SIGPIPE that
    // would end the process.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      closed_ = true;
      return false;
    }
    // send may take only part of the bytes; the rest goes in the next round.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool Connection::send(std::string_view data) { return open() && write_all(frame(data)); }

}  // namespace gdb

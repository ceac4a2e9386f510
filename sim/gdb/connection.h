// The socket gdb connects to (127.0.0.1 only) and one connection on it:
// packets framed and acknowledged as the protocol says.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/gdb/packet.h"
#include "sim/serial_device.h"

namespace gdb {

class Listener {
 public:
  // Listens on 127.0.0.1:port (0: a free port, port() says which). Throws
  // std::runtime_error naming the port when it cannot.
  explicit Listener(int port);
  int port() const { return port_; }
  // A connection's socket if one is waiting (never blocks), else -1.
  int accept_now() const;
  // Waits for a connection; gives up (-1) when `give_up` says so, asked a
  // few times a second.
  int accept_waiting(const std::function<bool()>& give_up) const;

 private:
  sim::UniqueFd fd_;
  int port_ = 0;
};

class Connection {
 public:
  explicit Connection(int fd) : fd_(fd) {}
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  int fd() const { return fd_; }
  // Lets go of the socket without closing it: in a copy woken from a
  // checkpoint its number may already name another file.
  void forget();
  bool open() const { return fd_ >= 0 && !closed_; }

  // Acknowledgements off (after QStartNoAckMode was answered).
  void no_ack() { acks_ = false; }
  bool acks() const { return acks_; }
  void set_acks(bool on) { acks_ = on; }

  // The next packet or interrupt, waiting for it; nullopt once gdb has gone
  // or `give_up` says so (asked a few times a second while waiting). A bad
  // packet is refused with `-` here.
  std::optional<Received> next(const std::function<bool()>& give_up);
  // Without waiting, while the core runs: true when gdb sent the interrupt
  // byte. Packets that came meanwhile are kept for next(); a lost
  // connection leaves open() false.
  bool interrupted();
  // Sends one packet; false when the connection is gone.
  bool send(std::string_view data);

 private:
  bool read_some(bool wait, const std::function<bool()>& give_up);
  bool write_all(std::string_view bytes);

  int fd_;
  bool acks_ = true;
  bool closed_ = false;
  PacketReader reader_;
  std::vector<Received> waiting_;
};

}  // namespace gdb

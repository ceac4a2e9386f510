// virtual-display: the display interpreter as a program of its own, for a
// controller that reaches it over TCP (the firmware under an emulator whose
// display port is connected to a socket).
//
//   virtual-display --listen PORT [--log FILE] [--inject N:HEX]... [--project FILE]
//
// Listens on 127.0.0.1:PORT (0: any free port), prints "listening on
// 127.0.0.1:<port>" on standard output, accepts one connection, sends the
// start-up frames, answers every command and ends when the peer closes.
// Exit status: 0 when the peer closed, 1 when the socket failed, 2 for bad
// arguments, 3 when the log could not be written.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "sim/display/session.h"
#include "sim/input_error.h"
#include "sim/text_util.h"

namespace {

// A file descriptor that closes itself.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_;
};

bool send_all(int fd, const sim::display::Bytes& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

constexpr int kLogNotWritten = 3;

int fail(const std::string& message) {
  std::cerr << "virtual-display: " << message << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Virtual touch display: answers the controller's display commands over TCP."};
  int port = -1;
  std::string log_path;
  std::vector<std::string> inject_texts;
  std::string project_path;
  app.add_option("--listen", port, "TCP port to listen on at 127.0.0.1 (0: any free port)")
      ->required()
      ->check(CLI::Range(0, 65535));
  app.add_option("--log", log_path, "JSON Lines log of commands received and frames sent");
  app.add_option("--inject", inject_texts,
                 "N:HEX: send these raw bytes after the N-th complete command (0: at connect); repeatable");
  app.add_option("--project", project_path, "display project file (default: the built-in page 0)");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int code = app.exit(e);
    return code == 0 ? 0 : 2;
  }

  std::vector<sim::display::Injection> injections;
  try {
    for (const std::string& text : inject_texts) injections.push_back(sim::display::parse_injection(text));
  } catch (const std::invalid_argument& e) {
    std::cerr << "virtual-display: --inject: " << e.what() << "\n";
    return 2;
  }

  std::optional<sim::display::Project> project;
  try {
    project = project_path.empty() ? sim::display::Project::builtin() : sim::display::Project::load(project_path);
  } catch (const sim::InputError& e) {
    std::cerr << "virtual-display: " << e.what() << "\n";
    return 2;
  }

  std::ofstream log_file;
  if (!log_path.empty()) {
    log_file.open(log_path, std::ios::out | std::ios::trunc);
    if (!log_file) {
      std::cerr << "virtual-display: cannot write " << sim::printable(log_path) << "\n";
      return 2;
    }
  }
  // A log that cannot be written (a full disk) ends the session: going on
  // would lose the record without a word.
  bool log_failed = false;
  sim::display::Session::LogSink log;
  if (log_file.is_open()) {
    log = [&log_file, &log_failed](std::string_view line) {
      log_file << line << '\n';
      log_file.flush();  // readable while the run goes on
      if (!log_file) log_failed = true;
    };
  }
  const auto log_error = [&log_path] {
    std::cerr << "virtual-display: cannot write the log " << sim::printable(log_path) << ": "
              << std::strerror(errno) << "\n";
    return kLogNotWritten;
  };

  std::signal(SIGPIPE, SIG_IGN);
  Fd listener(::socket(AF_INET, SOCK_STREAM, 0));
  if (!listener.valid()) return fail(std::string("socket: ") + std::strerror(errno));
  const int yes = 1;
  ::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    return fail("bind 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno));
  }
  if (::listen(listener.get(), 1) != 0) return fail(std::string("listen: ") + std::strerror(errno));
  socklen_t length = sizeof address;
  ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length);
  std::cout << "listening on 127.0.0.1:" << ntohs(address.sin_port) << std::endl;

  Fd connection;
  while (!connection.valid()) {
    connection = Fd(::accept(listener.get(), nullptr, nullptr));
    if (!connection.valid() && errno != EINTR) return fail(std::string("accept: ") + std::strerror(errno));
  }
  listener = Fd();
  ::setsockopt(connection.get(), IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);

  sim::display::Session session(sim::display::Interpreter(std::move(*project)), std::move(injections), log);
  const sim::display::Bytes start_up = session.connect();
  if (log_failed) return log_error();
  if (!send_all(connection.get(), start_up)) return 0;
  std::uint8_t buffer[512];
  for (;;) {
    const ssize_t n = ::recv(connection.get(), buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    const sim::display::Bytes out = session.receive({buffer, static_cast<std::size_t>(n)});
    if (log_failed) return log_error();
    if (!out.empty() && !send_all(connection.get(), out)) break;
  }
  return 0;
}

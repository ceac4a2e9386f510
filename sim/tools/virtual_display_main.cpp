// virtual-display: the display interpreter as a program of its own, for a
// controller that reaches it over TCP (the firmware under an emulator whose
// display port is connected to a socket) or over a serial line (a real board).
//
//   virtual-display (--listen PORT | --serial DEVICE) [--log FILE] [--inject N:HEX]... [--project FILE]
//
// --listen: listens on 127.0.0.1:PORT (0: any free port), prints "listening
// on 127.0.0.1:<port>" on standard output, accepts one connection, sends the
// start-up frames, answers every command and ends when the peer closes.
// --serial: sets DEVICE to 9600 baud 8N1, raw, prints "serial DEVICE at 9600
// 8N1", sends the start-up frames and answers every command until it is
// stopped (Ctrl-C) or the device goes away.
// Exit status: 0 when the peer closed, 1 when the socket or the device
// failed, 2 for bad arguments, 3 when the log could not be written.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "sim/display/session.h"
#include "sim/loopback.h"
#include "sim/display/protocol.h"
#include "sim/input_error.h"
#include "sim/serial_device.h"
#include "sim/text_util.h"

namespace {

using sim::UniqueFd;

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

int fail(const std::string& message) {
  std::cerr << "virtual-display: " << message << "\n";
  return 1;
}

constexpr int kLogNotWritten = 3;

// The log, a line a record. One that cannot be written (a full disk) ends
// the session: going on would lose the record without a word.
struct Log {
  std::string path;
  bool failed = false;
  int reason = 0;  // errno of the failed write
  int error() const {
    std::cerr << "virtual-display: cannot write the log " << sim::printable(path) << ": " << std::strerror(reason)
              << "\n";
    return kLogNotWritten;
  }
};

// Answers the controller at the far end of a serial device until the device
// goes away.
int serve_serial(const std::string& path, sim::display::Session& session, const Log& log) {
  try {
    sim::SerialDevice device = sim::SerialDevice::open(path, sim::display::kBaud);
    std::cout << "serial " << device.name() << " at " << sim::display::kBaud << " 8N1" << std::endl;
    const sim::display::Bytes start_up = session.connect();
    if (log.failed) return log.error();
    device.write_all(start_up);
    for (;;) {
      pollfd p{device.fd(), POLLIN, 0};
      if (::poll(&p, 1, -1) < 0) {
        if (errno == EINTR) continue;
        return fail(std::string("poll: ") + std::strerror(errno));
      }
      const sim::display::Bytes out = session.receive(device.read_available());
      if (log.failed) return log.error();
      if (!out.empty()) device.write_all(out);
    }
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

// Serves one TCP connection on 127.0.0.1:port.
int serve_tcp(int port, sim::display::Session& session, const Log& log) {
  std::signal(SIGPIPE, SIG_IGN);
  UniqueFd listener = sim::bind_loopback(port);
  if (!listener.valid()) return fail("bind 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno));
  if (::listen(listener.get(), 1) != 0) return fail(std::string("listen: ") + std::strerror(errno));
  std::cout << "listening on 127.0.0.1:" << sim::bound_port(listener) << std::endl;

  UniqueFd connection;
  while (!connection.valid()) {
    connection = UniqueFd(::accept(listener.get(), nullptr, nullptr));
    if (!connection.valid() && errno != EINTR) return fail(std::string("accept: ") + std::strerror(errno));
  }
  listener = UniqueFd();
  const int yes = 1;
  ::setsockopt(connection.get(), IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);

  const sim::display::Bytes start_up = session.connect();
  if (log.failed) return log.error();
  if (!send_all(connection.get(), start_up)) return 0;
  std::uint8_t buffer[512];
  for (;;) {
    const ssize_t n = ::recv(connection.get(), buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    const sim::display::Bytes out = session.receive({buffer, static_cast<std::size_t>(n)});
    if (log.failed) return log.error();
    if (!out.empty() && !send_all(connection.get(), out)) break;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Virtual touch display: answers the controller's display commands over TCP or a serial line."};
  int port = -1;
  std::string serial_path;
  std::string log_path;
  std::vector<std::string> inject_texts;
  std::string project_path;
  CLI::Option* listen = app.add_option("--listen", port, "TCP port to listen on at 127.0.0.1 (0: any free port)")
                            ->check(CLI::Range(0, 65535));
  CLI::Option* serial =
      app.add_option("--serial", serial_path, "serial device to answer on (9600 baud 8N1), e.g. /dev/ttyUSB0");
  listen->excludes(serial);
  app.add_option("--log", log_path,
                 "JSON Lines log of commands received and frames sent, each with its time (-: standard output)");
  app.add_option("--inject", inject_texts,
                 "N:HEX: send these raw bytes after the N-th complete command (0: at connect); repeatable");
  app.add_option("--project", project_path, "display project file (default: the built-in page 0)");
  try {
    app.parse(argc, argv);
    if (listen->count() == 0 && serial->count() == 0) throw CLI::RequiredError("--listen or --serial");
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
  if (!log_path.empty() && log_path != "-") {
    log_file.open(log_path, std::ios::out | std::ios::trunc);
    if (!log_file) {
      std::cerr << "virtual-display: cannot write " << sim::printable(log_path) << "\n";
      return 2;
    }
  }
  std::ostream& log_stream = log_path == "-" ? std::cout : log_file;
  Log log_state{log_path};
  sim::display::Session::LogSink log;
  if (!log_path.empty()) {
    log = [&log_stream, &log_state](std::string_view line) {
      log_stream << line << '\n';
      log_stream.flush();  // readable while the run goes on
      if (!log_stream && !log_state.failed) {
        log_state.failed = true;
        log_state.reason = errno;
      }
    };
  }
  const auto started = std::chrono::steady_clock::now();
  auto clock = [started] {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count();
  };

  sim::display::Session session(sim::display::Interpreter(std::move(*project)), std::move(injections), log, clock);
  return serial->count() > 0 ? serve_serial(serial_path, session, log_state) : serve_tcp(port, session, log_state);
}

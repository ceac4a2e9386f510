// One connection of the stand-alone virtual display: the interpreter plus the
// injections asked for on the command line and the JSON Lines log. It turns
// received bytes into bytes to send; the program around it moves them over a
// socket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sim/display/interpreter.h"
#include "sim/json.h"

namespace sim::display {

// Raw bytes to send after the `after_command`-th complete command (0: right
// after the start-up frames).
struct Injection {
  std::size_t after_command = 0;
  Bytes bytes;
};

// "N:HEX" as the --inject option takes it; throws std::invalid_argument.
Injection parse_injection(std::string_view text);

class Session {
 public:
  // Gets each log line (a JSON object, without line end).
  using LogSink = std::function<void(std::string_view)>;
  // Microseconds since some start; when given, every log line begins with
  // the time it was written ("t_us").
  using Clock = std::function<std::int64_t()>;

  Session(Interpreter interpreter, std::vector<Injection> injections, LogSink log = {}, Clock clock = {});

  // The bytes to send when the controller connects (the start-up frames).
  Bytes connect();
  // The bytes to send in answer to bytes received.
  Bytes receive(std::span<const std::uint8_t> bytes);

  const Interpreter& interpreter() const { return interpreter_; }

 private:
  void send(Bytes& out, const Bytes& frame);
  void inject_after(std::size_t command, Bytes& out);
  void write_log(Json record) const;

  Interpreter interpreter_;
  std::vector<Injection> injections_;
  LogSink log_;
  Clock clock_;
};

}  // namespace sim::display

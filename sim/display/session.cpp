/*
 * Drives an interpreter for a byte connection and mixes extra bytes into its answers at chosen
 * command counts. connect() gives the power-on frames, receive() the answers to incoming bytes,
 * and both pass all output through send(), so the log sees it in sending order.
 */
#include "sim/display/session.h"

#include <stdexcept>

#include "sim/json.h"
#include "sim/text_util.h"

namespace sim::display {

Injection parse_injection(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) throw std::invalid_argument("expected N:HEX, got '" + std::string(text) + "'");
  const auto n = parse_int(text.substr(0, colon));
  if (!n || *n < 0) throw std::invalid_argument("bad command count in '" + std::string(text) + "'");
  auto bytes = parse_hex(text.substr(colon + 1));
  // "3:1AFFFFFF" means the bytes 1A FF FF FF after the third command; "3:" alone is refused.
  if (!bytes || bytes->empty()) throw std::invalid_argument("bad hex bytes in '" + std::string(text) + "'");
  return Injection{static_cast<std::size_t>(*n), std::move(*bytes)};
}

Session::Session(Interpreter interpreter, std::vector<Injection> injections, LogSink log)
    : interpreter_(std::move(interpreter)), injections_(std::move(injections)), log_(std::move(log)) {}

void Session::send(Bytes& out, const Bytes& frame) {
  if (log_) log_(json_line({{"kind", "frame"}, {"hex", to_hex(frame)}}));
  out.insert(out.end(), frame.begin(), frame.end());
}

void Session::inject_after(std::size_t command, Bytes& out) {
  for (const Injection& inj : injections_) {
    if (inj.after_command == command) send(out, inj.bytes);
  }
}

Bytes Session::connect() {
  Bytes out;
  for (const Bytes& f : interpreter_.power_on()) send(out, f);
  // Count 0 stands for the time before any command. These bytes are sent even when the silent
  // fault leaves no power-on frames.
  inject_after(0, out);
  return out;
}

Bytes Session::receive(std::span<const std::uint8_t> bytes) {
  Bytes out;
  for (std::uint8_t b : bytes) {
    const Outcome outcome = interpreter_.take(b);
    if (outcome.command && log_) log_(json_line({{"kind", "cmd"}, {"text", latin1_to_utf8(*outcome.command)}}));
    for (const Bytes& f : outcome.frames) send(out, f);
    // take() has already counted this command, so the first one gives 1. Injected bytes follow its
    // answer, and a dropped over-long command triggers none.
    if (outcome.command) inject_after(interpreter_.commands_received(), out);
  }
  return out;
}

}  // namespace sim::display

// One gdb connection's side of the remote serial protocol, without the
// socket: a packet's data in, the reply and what the run is to do next out.
// It answers what gdb asks of a stopped core (registers, memory, the target
// description, breakpoints) itself and leaves running, stepping, going back
// and monitor commands to its caller.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>

#include "sim/gdb/target.h"

namespace gdb {

// Why the core stopped, as the stop reply tells gdb.
struct Stop {
  enum class Why : std::uint8_t { kBreakpoint, kStep, kWatch, kInterrupt, kHistoryBegin, kHistoryEnd };
  Why why = Why::kStep;
  std::uint32_t data_address = 0;  // kWatch
  Watch watch = Watch::kWrite;     // kWatch
};

enum class Resume : std::uint8_t {
  kNone,             // stay stopped, serve the next packet
  kContinue,         // run until something stops it
  kStep,             // one instruction
  kReverseStep,      // back one instruction
  kReverseContinue,  // back to the last breakpoint or watchpoint stop
  kMonitorRun,       // a monitor command runs the core: its reply comes at the next stop
  kDetach,           // breakpoints and watchpoints gone, the run goes on without gdb
  kKill,             // the run ends here
};

struct Reply {
  Reply(std::optional<std::string> packet_data = std::nullopt, Resume then = Resume::kNone,
        std::optional<std::string> output_first = std::nullopt)
      : packet(std::move(packet_data)), resume(then), output(std::move(output_first)) {}
  std::optional<std::string> packet;  // the reply's data (unframed); none: reply nothing now
  Resume resume = Resume::kNone;
  std::optional<std::string> output;  // a packet sent before it: a monitor command's text (`O...`)
};

// What a monitor command answers: its text (gdb prints it) and what the run
// does next (kNone or kMonitorRun).
struct MonitorReply {
  std::string text;
  Resume resume = Resume::kNone;
};

class Session {
 public:
  using Monitor = std::function<MonitorReply(std::string_view command)>;

  Session(Target& target, Monitor monitor) : target_(target), monitor_(std::move(monitor)) {}

  // The reply to one packet (its data, checksum checked).
  Reply handle(std::string_view packet);

  // The stop reply for `stop`, kept as the answer to `?`.
  std::string stop_reply(const Stop& stop);

  // gdb asked for no acknowledgements (QStartNoAckMode).
  bool no_ack() const { return no_ack_; }

  // Removes every breakpoint and watchpoint gdb set (a detach, a lost connection).
  void clear_stops();

  // What gdb has set now.
  const std::set<std::uint32_t>& breakpoints() const { return breakpoints_; }
  const std::set<std::tuple<std::uint32_t, std::uint32_t, Watch>>& watches() const { return watches_; }

  // The monitor's text as gdb prints it: one `O` packet's data.
  static std::string console_output(std::string_view text);

 private:
  Reply query(std::string_view packet);
  Reply registers_packet(std::string_view packet);
  Reply memory_packet(std::string_view packet);
  Reply stop_point(std::string_view packet, bool insert);
  Reply resume_packet(std::string_view packet);

  Target& target_;
  Monitor monitor_;
  bool no_ack_ = false;
  std::string last_stop_ = "S05";
  std::set<std::uint32_t> breakpoints_;
  std::set<std::tuple<std::uint32_t, std::uint32_t, Watch>> watches_;
};

}  // namespace gdb

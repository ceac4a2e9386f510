// The virtual display's interpreter: it takes the bytes the controller sends,
// cuts them into commands at the three-byte 0xFF terminator, carries the
// commands out on the state of its project's components and answers with the
// frames the display sends. It knows nothing of time or of the simulated chip:
// the simulator and the stand-alone `virtual-display` program both drive it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/state_hash.h"
#include "sim/display/project.h"
#include "sim/display/protocol.h"

namespace sim::display {

using Bytes = std::vector<std::uint8_t>;

// Faults the display can be told to show.
struct Faults {
  bool silent = false;  // sends nothing at all (its transmit line is dead)
  // Answers every command with this return code, whatever bkcmd says, and
  // carries none of them out.
  std::optional<std::uint8_t> error_all;
};

// A change of what the display shows or how it answers.
struct Change {
  enum class What : std::uint8_t { page, bkcmd, val, txt };
  What what;
  std::string component;  // for val and txt: the component's name
  friend bool operator==(const Change&, const Change&) = default;
};

// What the display did with the bytes it took: the command they completed (if
// any), the frames it sends in answer, and what changed in its state.
struct Outcome {
  std::optional<std::string> command;  // its text without the terminator
  std::vector<Bytes> frames;
  std::vector<Change> changes;
};

class Interpreter {
 public:
  // Longest command the display buffers; a longer one is dropped with a
  // serial-overflow frame (0x24).
  static constexpr std::size_t kMaxCommand = 1024;

  explicit Interpreter(Project project = Project::builtin());

  // What the display sends when it is switched on: 00 00 00 FF FF FF, then
  // 88 FF FF FF (nothing while silent).
  std::vector<Bytes> power_on() const;

  // Takes one received byte: when it completes a command, the outcome names
  // the command, the frames sent in answer and the changes it made; an
  // over-long command gives an overflow frame; otherwise the outcome is empty.
  Outcome take(std::uint8_t byte) {
    Outcome out;
    take(byte, out);
    return out;
  }
  // The same for a caller that takes bytes one by one: true when the byte
  // completed a command or dropped an over-long one, `out` then holding the
  // outcome (whatever it held before is replaced); false for a byte that only
  // joined the command being received (most of them), `out` left alone.
  bool take(std::uint8_t byte, Outcome& out) { return join(byte) ? false : take_any(byte, out); }
  // Takes `byte` if it only joins the command being received: a byte that
  // cannot end a command, with room for it (most bytes, and the first two
  // bytes of a terminator). False for any other byte, which is left for
  // take() to decide.
  bool join(std::uint8_t byte) {
    if (pending_size_ >= join_limit_ || (byte == kTerminatorByte && ends_terminator())) return false;
    pending_[pending_size_++] = byte;
    return true;
  }

  // The display's answer to a run of received bytes: every frame it sends,
  // in order (what take() gives, byte by byte, without the rest).
  std::vector<Bytes> receive(std::span<const std::uint8_t> bytes);
  std::vector<Bytes> receive(std::uint8_t byte) { return take(byte).frames; }

  // Carries out one command (its text without the terminator).
  Outcome run(std::string_view command) {
    Outcome out;
    carry_out(command, out);
    return out;
  }
  // The frames sent in answer to one command.
  std::vector<Bytes> execute(std::string_view command) { return run(command).frames; }

  // A touch on a component of the current page: 65 <page> <id> <1|0> FF FF FF.
  // Throws std::invalid_argument if the current page has no such component.
  std::vector<Bytes> touch(std::string_view name, bool press) const;

  Faults& faults() { return faults_; }
  const Faults& faults() const { return faults_; }

  std::uint8_t page_id() const { return page_; }
  int bkcmd() const { return bkcmd_; }
  std::size_t commands_received() const { return commands_; }
  // Bytes received that do not yet end in a terminator.
  std::size_t pending_bytes() const { return pending_size_; }
  const Project& project() const { return project_; }
  const Page& page() const;
  // A component of the current page, or null.
  const Component* component(std::string_view name) const;

  // A frame: code, payload, terminator.
  static Bytes frame(std::uint8_t code, std::span<const std::uint8_t> payload = {});

  // Adds its state to `hash` (a run's digest, Simulation::digest).
  void digest(simchip::StateHash& hash) const;

 private:
  bool take_any(std::uint8_t byte, Outcome& out);
  // True when a 0xFF now would be the third in a row.
  bool ends_terminator() const {
    return pending_size_ >= 2 && pending_[pending_size_ - 1] == kTerminatorByte &&
           pending_[pending_size_ - 2] == kTerminatorByte;
  }
  void carry_out(std::string_view command, Outcome& out);
  void answer(std::uint8_t return_code, Outcome& out) const;
  // `name`.`attribute`=`value`
  void assign(std::string_view name, std::string_view attribute, std::string_view value, Outcome& out);
  void get(std::string_view target, Outcome& out);
  Page& current_page();

  Project project_;
  std::uint8_t page_ = 0;
  int bkcmd_ = 2;  // the display's default: only failures are reported
  Faults faults_;
  // The command being received, with the terminator bytes that may have
  // begun: an over-long one is dropped before it outgrows this room.
  std::array<std::uint8_t, kMaxCommand + 3> pending_{};
  std::size_t pending_size_ = 0;
  bool discarding_ = false;  // dropping the rest of an over-long command
  // The command length below which a byte may join: kMaxCommand, 0 while
  // discarding (so join() tests one bound for both).
  std::size_t join_limit_ = kMaxCommand;
  int terminator_run_ = 0;   // 0xFF bytes in a row while discarding
  std::size_t commands_ = 0;
};

}  // namespace sim::display

// The virtual display's interpreter: it takes the bytes the controller sends,
// cuts them into commands at the three-byte 0xFF terminator, carries the
// commands out on the state of its project's components and answers with the
// frames the display sends. It knows nothing of time or of the simulated chip:
// the simulator and the stand-alone `virtual-display` program both drive it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sim/display/project.h"

namespace sim::display {

using Bytes = std::vector<std::uint8_t>;

// Faults the display can be told to show.
struct Faults {
  bool silent = false;  // sends nothing at all (its transmit line is dead)
  // Answers every command with this return code, whatever bkcmd says, and
  // carries none of them out.
  std::optional<std::uint8_t> error_all;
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

  // Takes one received byte. When it completes a command, the command's text
  // (without its terminator) goes to the command listener and the answer
  // frames are returned; otherwise nothing is returned.
  std::vector<Bytes> receive(std::uint8_t byte);
  std::vector<Bytes> receive(std::span<const std::uint8_t> bytes);

  // Carries out one command (its text without the terminator) and gives the
  // frames sent in answer.
  std::vector<Bytes> execute(std::string_view command);

  // A touch on a component of the current page: 65 <page> <id> <1|0> FF FF FF.
  // Throws std::invalid_argument if the current page has no such component.
  std::vector<Bytes> touch(std::string_view name, bool press) const;

  // Called with the text of every complete command received.
  void on_command(std::function<void(std::string_view)> listener) { command_listener_ = std::move(listener); }

  Faults& faults() { return faults_; }
  const Faults& faults() const { return faults_; }

  std::uint8_t page_id() const { return page_; }
  int bkcmd() const { return bkcmd_; }
  std::size_t commands_received() const { return commands_; }
  // Bytes received that do not yet end in a terminator.
  std::size_t pending_bytes() const { return pending_.size(); }
  const Project& project() const { return project_; }
  const Page& page() const;
  // A component of the current page, or null.
  const Component* component(std::string_view name) const;

  // A frame: code, payload, terminator.
  static Bytes frame(std::uint8_t code, std::span<const std::uint8_t> payload = {});

 private:
  std::vector<Bytes> answer(std::uint8_t return_code) const;
  std::vector<Bytes> assign(std::string_view target, std::string_view value);
  std::vector<Bytes> get(std::string_view target);
  Page& current_page();

  Project project_;
  std::uint8_t page_ = 0;
  int bkcmd_ = 2;  // the display's default: only failures are reported
  Faults faults_;
  Bytes pending_;
  bool discarding_ = false;  // dropping the rest of an over-long command
  int terminator_run_ = 0;   // 0xFF bytes in a row while discarding
  std::size_t commands_ = 0;
  std::function<void(std::string_view)> command_listener_;
};

}  // namespace sim::display

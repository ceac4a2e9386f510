// The display's side of its serial line: the virtual display takes the bytes
// the controller sends, and everything the display sends (its frames, after
// its answer delay) and every byte a scenario puts on the line (injected
// bytes, garbage, noise, over-long frames, bytes of value 0x81) goes out on
// the controller's receive line at the display's rate, one after the other.
//
// Bytes that a fault asks for are made as the line takes them, a chunk at a
// time, so a run holds memory for what is on the line, not for all the bytes
// the scenario asks for.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string_view>

#include "platform/host/state_hash.h"
#include "sim/chip_names.h"
#include "sim/display/interpreter.h"
#include "sim/events.h"
#include "sim/scenario.h"

namespace sim {

// Deterministic pseudo-random numbers (splitmix64) for the display's faults.
class Random {
 public:
  explicit Random(std::uint64_t seed = 1) : state_(seed) {}
  std::uint64_t next();
  // Uniform in [0, bound), bound > 0.
  std::uint64_t below(std::uint64_t bound) { return next() % bound; }

  void digest(simchip::StateHash& hash) const { hash.value(state_); }

 private:
  std::uint64_t state_;
};

class DisplayLink {
 public:
  // When the display sends its start-up frames, unless the scenario says.
  static constexpr Ticks kDefaultBoot = from_ms(1);
  // Most bytes a fault puts on the line at once.
  static constexpr std::size_t kChunkBytes = 64;

  // What the link reports, each when it is complete.
  struct Reports {
    std::function<void(const CommandEvent&, const display::Outcome&)> command;
    std::function<void(const FrameEvent&)> frame;  // once its last byte has reached the chip
    std::function<void(const FaultEvent&)> fault;
  };

  DisplayLink(display::Project project, Reports reports);

  // The chip whose receive line the display drives; must outlive the run.
  void attach(Chip& chip) { chip_ = &chip; }
  // Schedules the display's start-up frames (at its boot time).
  void power_on();

  // A byte the controller sent on the display's line has arrived.
  void receive(const SerialByte& byte) {
    if (display_.pending_bytes() == 0) command_start_ = byte.start;
    if (!display_.join(byte.value)) decide(byte);  // most bytes only join a command
  }

  // Scenario actions on the display.
  void touch(std::string_view component, bool press);
  void inject(const std::vector<std::uint8_t>& bytes);
  void fault(const action::Fault& fault);
  void set(const action::SetDisplay& setting);
  void seed(std::uint64_t value) { random_ = Random(value); }

  // The display is outside the twin (a real one, at the far end of a serial
  // bridge): from now on the virtual display still follows the commands, so
  // the trace and the views show what the controller sent, but puts nothing
  // on the line, neither its start-up frames nor answers nor touches.
  void hand_over() { outside_ = true; }
  // Bytes from the display outside, onto the controller's receive line after
  // what is on its way there; reported as they came, as a frame.
  void from_outside(std::vector<std::uint8_t> bytes);

  const display::Interpreter& display() const { return display_; }
  // The noise on the line now, in bytes per second (0: none).
  std::int64_t noise_rate() const { return noise_rate_; }
  // The earliest start of anything still to be reported (a command being
  // received, bytes on their way), or nullopt.
  std::optional<Ticks> unreported_since() const;
  // Bytes made for the line but not yet fully arrived at the chip.
  std::size_t bytes_held() const;

  // Adds its state to `hash` (a run's digest, Simulation::digest).
  void digest(simchip::StateHash& hash) const;

 private:
  // Bytes waiting for the line: `head`, then `count` bytes made as the line
  // takes them (`fill`, or random ones), then `tail`.
  struct Pending {
    std::string_view source;
    std::vector<std::uint8_t> head;
    std::int64_t count = 0;
    std::optional<std::uint8_t> fill;  // nullopt: random bytes
    std::vector<std::uint8_t> tail;
    std::size_t sent = 0;  // of head, body and tail together
    std::size_t size() const { return head.size() + static_cast<std::size_t>(count) + tail.size(); }
  };

  // A byte that may end a command: the display takes it; when it completed a
  // command or dropped one, that is reported and answered.
  [[gnu::noinline]] void decide(const SerialByte& byte);
  void taken(const SerialByte& byte);
  void send(Pending pending, Ticks delay = 0);
  void send_frames(const std::vector<display::Bytes>& frames, Ticks delay);
  // Puts the next piece of the first pending bytes on the line, if it is free.
  void next_piece();
  std::vector<std::uint8_t> take_piece(Pending& pending);
  void schedule_noise();
  Ticks now() const { return chip_->now(); }

  display::Interpreter display_;
  // The last command received and what the display did with it (receive
  // reuses their room).
  display::Outcome outcome_;
  CommandEvent command_{};
  Reports reports_;
  Chip* chip_ = nullptr;
  bool outside_ = false;

  Ticks delay_ = 0;
  Ticks boot_ = kDefaultBoot;
  std::uint32_t baud_ = 9600;
  Random random_;
  std::int64_t noise_rate_ = 0;
  std::uint64_t noise_generation_ = 0;

  std::deque<Pending> queue_;
  bool line_busy_ = false;
  std::optional<Ticks> piece_start_;  // of the piece on the line now
  std::size_t piece_bytes_ = 0;
  Ticks command_start_ = 0;
};

}  // namespace sim

// Views of a running simulation: a plain log of events, a live terminal view
// of the display's page and the plant, and the pacing of virtual time to the
// wall clock (the only use of the wall clock: the simulation never reads it).
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

#include "sim/display/project.h"
#include "sim/events.h"

namespace sim {

// One line per event, in the order the events complete.
class LogView : public EventSink {
 public:
  explicit LogView(std::FILE* out) : out_(out) {}
  void on_command(const CommandEvent& e) override;
  void on_frame(const FrameEvent& e) override;
  void on_serial_text(const SerialTextEvent& e) override;
  void on_pin(const PinEvent& e) override;
  void on_finish(const Simulation& sim) override;

 private:
  std::FILE* out_;
};

// Holds virtual time back so that it runs `speed` times as fast as the wall
// clock.
class Pacer : public EventSink {
 public:
  explicit Pacer(double speed) : speed_(speed) {}
  void on_sample(const Simulation& sim) override;

 private:
  double speed_;
  bool started_ = false;
  std::chrono::steady_clock::time_point wall_start_;
};

struct PagePicture {
  std::string text;
  // Cells written (on the screen or off it): bounded by the screen's size
  // and the components' texts, however large the components are.
  std::size_t cell_writes = 0;
};

// Redraws the display's current page beside the plant, at most about 25
// times a wall-clock second, with ANSI escape sequences.
class TerminalView : public EventSink {
 public:
  explicit TerminalView(std::FILE* out) : out_(out) {}
  ~TerminalView() override;
  void on_serial_text(const SerialTextEvent& e) override;
  void on_command(const CommandEvent& e) override;
  void on_sample(const Simulation& sim) override;
  void on_finish(const Simulation& sim) override;

  // The picture as lines of text with colour sequences (for tests, too).
  static std::string render(const Simulation& sim, const std::string& console, const std::string& last_command);
  // The display's page alone as the view draws it, and what drawing it cost.
  static PagePicture render_page(const display::Project& project, const display::Page& page);

 private:
  void draw(const Simulation& sim);

  std::FILE* out_;
  bool started_ = false;
  bool restored_ = false;
  std::chrono::steady_clock::time_point last_draw_;
  std::string console_;
  std::string last_command_;
};

}  // namespace sim

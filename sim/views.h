// Views of a running simulation: a plain log of events, a live terminal view
// of the display's page and the plant, and the pacing of virtual time to the
// wall clock (the only use of the wall clock: the simulation never reads it).
#pragma once

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "sim/events.h"
#include "sim/records.h"

namespace sim {

// One line per trace record, in order of virtual time (a record is printed
// once nothing earlier can come, at the latest a second of virtual time
// after it), only the kinds in `only` when that is not empty.
class LogView : public RecordStream {
 public:
  LogView(std::FILE* out, const RunInfo& info, std::vector<std::string> only = {})
      : RecordStream(info, 0), out_(out), only_(std::move(only)) {}

  // A record as the log prints it, without its line end.
  static std::string line(const Json& record);

 private:
  void write(const Json& record) override;
  void finished() override;

  std::FILE* out_;
  std::vector<std::string> only_;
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

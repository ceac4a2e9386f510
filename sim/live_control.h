// Live controls: what a person at a live view (the browser page, the terminal
// view) does to a running simulation. The view's thread puts commands into a
// LiveControl; the simulation's thread carries them out between two slices of
// virtual time, in the LivePacer, which also holds virtual time back to the
// chosen speed and stops it while paused.
//
// Every method of LiveControl may be called from any thread. Key presses and
// touches become scenario actions carried out at the virtual time of the slice
// they are taken in (trace records of kind "action" with line 0), so the
// trace shows what the person did and when.
#pragma once

#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sim/events.h"
#include "sim/scenario.h"

namespace sim {

class Simulation;

// Thrown out of the run by the LivePacer when the person quits; the program
// ends the run as after a stop signal (trace, VCD and summary are written).
struct QuitRequested {};

// The state of the fault switches, for a view to show.
struct FaultSwitches {
  bool silence = false;
  std::optional<std::uint8_t> error;  // the return code while error answers are on
  std::int64_t noise = 0;             // bytes per second, 0 off
  // The input lines a view overrides (anything but LineMode::plant), in the
  // order of kPlantLines.
  std::vector<std::pair<Pin, action::LineMode>> lines;
};

class LiveControl {
 public:
  // Slowest and fastest speed a view may ask for.
  static constexpr double kMinSpeed = 0.01;
  static constexpr double kMaxSpeed = 10'000;

  // `speed`: times real time at the start; 0 runs unpaced until a view sets one.
  explicit LiveControl(double speed = 1) : speed_(speed) {}

  // ---- from the view -------------------------------------------------------
  void press_key();
  void release_key();
  // A click (press, then release a touch length later) on a component of the
  // display's current page; one the page does not have is dropped when the
  // simulation takes it, with a note on stderr.
  void touch(std::string_view component);
  void pause(bool paused);
  void toggle_pause();
  // Clamped to [kMinSpeed, kMaxSpeed]; NaN is ignored, and so is every
  // speed once hold_speed() was called.
  void set_speed(double factor);
  // Keeps the speed as it is from now on (a serial port bridged to a real
  // device needs the run at real time).
  void hold_speed();
  bool speed_held() const;
  void quit();

  // ---- fault switches --------------------------------------------------------
  // What a person may do to the run's surroundings while it goes on. Each
  // switch becomes a scenario action (an "action" record of line 0 whose text
  // is the scenario line that does the same: "display silence on", "set
  // level3 low"), carried out at the virtual time of the slice it is taken in.
  // The display sends nothing at all while on.
  void display_silence(bool on);
  // The display answers every command with `code` and carries none out while on.
  void display_errors(bool on, std::uint8_t code = 0);
  // Random bytes from the display at `bytes_per_second` on average; 0 switches the noise off.
  void display_noise(std::int64_t bytes_per_second);
  // Drives an input line (a level line or the key) low or high, leaves it
  // open, or gives it back to the plant (LineMode::plant); a pin that is not
  // an input line of the plant is ignored.
  void override_line(Pin pin, action::LineMode mode);
  // Puts `text` on the console port's receive line at the port's rate, byte
  // for byte as given; an empty text is ignored.
  void type_console(std::string_view text);
  // The switches as the person at a view set them last (the scenario may
  // switch the display's faults too: the trace's "fault" records say what is on).
  FaultSwitches switches() const;

  // ---- what a view shows ---------------------------------------------------
  double speed() const;
  bool paused() const;
  bool quit_requested() const;
  // Whether the last key command was a press (what the person holds now).
  bool key_held() const;

  // ---- the simulation's side -------------------------------------------------
  // The key presses, releases and touches asked for since the last call, in order.
  std::vector<Action> take_actions();
  // Waits while paused, until resumed, quit or `interrupted` says so (a
  // signal: a paused run must still stop on Ctrl-C); returns at once when not
  // paused. Returns true when it did wait.
  bool wait_while_paused(const std::function<bool()>& interrupted = {});

 private:
  void push(Action action);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Action> actions_;
  double speed_;
  bool speed_held_ = false;
  bool paused_ = false;
  bool quit_ = false;
  bool key_held_ = false;
  FaultSwitches switches_;
};

// Carries out the live controls on `simulation` at every sample: the actions
// asked for, the pause, the speed (virtual time held back to `speed` times the
// wall clock; unpaced at speed 0) and the quit (throws QuitRequested).
class LivePacer : public EventSink {
 public:
  // `interrupted` (optional) tells a pause to give up: the run is to stop.
  LivePacer(Simulation& simulation, LiveControl& control, std::function<bool()> interrupted = {})
      : simulation_(simulation), control_(control), interrupted_(std::move(interrupted)) {}
  void on_sample(const Simulation& sim) override;

 private:
  void anchor(Ticks now, double speed);

  Simulation& simulation_;
  LiveControl& control_;
  std::function<bool()> interrupted_;
  bool anchored_ = false;
  double anchor_speed_ = 0;
  Ticks anchor_virtual_ = 0;
  std::chrono::steady_clock::time_point anchor_wall_;
};

}  // namespace sim

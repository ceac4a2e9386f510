// The live terminal view on a real terminal, with ncurses: it paints the
// picture of sim/tui_layout.h on standard output, follows the terminal's size
// and takes keys from standard input (on a thread of its own, so that keys
// work also while the run is paused) and hands them to the live controls.
// When the run has ended it shows the summary until q.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sim/events.h"
#include "sim/tui_layout.h"

namespace sim {

class LiveControl;
class Summary;

class CursesView : public EventSink {
 public:
  // Takes the terminal until destroyed (the destructor gives it back as it
  // was, also when the run ends with an exception). `summary` gives the
  // after-run offset and, at the end, the summary shown; `notes` are shown with
  // the plant (where serial ports go); + and - do nothing while the control holds the speed;
  // `stop_requested` is asked a few times a second, and a true answer quits
  // the run as q does (a stop signal that came while the run was paused).
  // Throws std::runtime_error when the terminal cannot be driven.
  CursesView(LiveControl& control, const Summary& summary, std::vector<std::string> notes,
             std::function<bool()> stop_requested);
  ~CursesView() override;
  CursesView(const CursesView&) = delete;
  CursesView& operator=(const CursesView&) = delete;

  void on_serial_text(const SerialTextEvent& e) override { feed_.on_serial_text(e); }
  void on_command(const CommandEvent& e) override { feed_.on_command(e); }
  void on_frame(const FrameEvent& e) override { feed_.on_frame(e); }
  void on_action(const ActionEvent& e) override { feed_.on_action(e); }
  void on_fault(const FaultEvent& e) override { feed_.on_fault(e); }
  void on_sample(const Simulation& sim) override;
  void on_finish(const Simulation& sim) override;

  // While gdb holds the core: the bottom line says where (nullopt: it runs).
  void halted(std::optional<std::uint32_t> pc);

  // After the run: the summary stays on the terminal until q, a stop signal
  // or the end of standard input.
  void hold_until_quit();

 private:
  struct Terminal;

  void take(const Simulation& sim, bool finished);
  void redraw();  // with mutex_ held
  void read_keys(const std::stop_token& stop);

  LiveControl& control_;
  const Summary& summary_;
  std::vector<std::string> notes_;
  std::function<bool()> stop_requested_;
  std::unique_ptr<Terminal> terminal_;

  std::mutex mutex_;  // the state and the terminal, between the run's thread and the keys' thread
  TuiState state_;
  std::chrono::steady_clock::time_point last_draw_;
  bool drawn_ = false;
  std::string halted_;  // "halted at PC 0x...", or empty

  TuiFeed feed_;          // the run's thread only
  TuiKeys keys_typed_;    // the keys' thread, under mutex_
  std::atomic<bool> input_ended_ = false;
  std::jthread keys_;         // last: stopped and joined before the rest goes
};

}  // namespace sim

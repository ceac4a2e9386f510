// What a run of dosing-sim shows (the terminal view, the browser view, the
// log or nothing) and how its virtual time is paced against the wall clock.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/cli_options.h"
#include "sim/live_control.h"
#include "sim/views.h"

namespace sim {

class CursesView;
class Summary;
class WebView;

class RunView {
 public:
  // The view `options.view`, paced at `options.speed`; `notes` (where the
  // serial ports go) are shown with the plant in the terminal view. The
  // browser view prints its address. Throws ProgramExit (bad input) when the
  // view cannot start: the terminal cannot be driven, the port is taken.
  // Everything given must outlive the view.
  RunView(const CliOptions& options, Simulation& simulation, const Summary& summary,
          std::vector<std::string> notes);
  ~RunView();
  RunView(const RunView&) = delete;
  RunView& operator=(const RunView&) = delete;

  // The view, then what paces the run, as sinks of `simulation`.
  void add_sinks(Simulation& simulation);

  // Whether the view holds the terminal, so that messages wait for the run's end.
  bool holds_terminal() const;

  // After the run, which a stop signal ended when `stopped`: unless the run
  // was stopped or quit, the terminal view shows the summary until q, and
  // the browser view's page gets the summary and stays served until its
  // Quit button or a stop signal.
  void after_run(const Summary& summary, bool stopped);

  // While gdb holds the core (its PC), and when it goes on (nullopt): the
  // live views say so.
  void halted(std::optional<std::uint32_t> pc);

  // Ends the view: the terminal view gives the terminal back.
  void close();

 private:
  std::optional<LiveControl> control_;
  std::optional<LivePacer> live_pacer_;
  std::optional<Pacer> pacer_;
  std::unique_ptr<EventSink> view_;
  WebView* web_ = nullptr;  // view_, when it is the browser view
  CursesView* curses_ = nullptr;  // view_, when it is the terminal view
  bool terminal_ = false;
};

}  // namespace sim

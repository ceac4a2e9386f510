// The live views that need libraries of their own: the terminal view
// (ncurses) and the browser view (cpp-httplib, which Debian builds with its
// TLS and compression libraries). Each is built as a module beside the
// program, dosing-sim-tui.so and dosing-sim-web.so, and loaded only by a run
// that shows it, so that no other run spends its start-up loading those
// libraries. A module takes the twin's own code from the program that loads
// it; tests link the views directly.
//
// The modules run in dosing-sim-live, the same program linked with the shared
// C++ runtime that the views' libraries need (cpp-httplib brings in
// libstdc++.so) and with its symbols exported for the modules. dosing-sim
// itself may carry a copy of the runtime linked in, for a shorter start-up:
// it hands a run with a live view to dosing-sim-live, so that no process
// holds two copies of the runtime with objects crossing between them.
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/events.h"
#include "sim/records.h"

namespace sim {

class LiveControl;
class Summary;

// A view's module cannot be loaded: it is not beside the program, or it needs
// what the program does not have. The message names the file and why.
struct ViewMissing : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The browser view as the program drives it (sim/web_view.h).
class BrowserView : public EventSink {
 public:
  virtual std::string url() const = 0;
  // After the run: the summary goes to the pages, which stay served.
  virtual void run_ended(const Json& summary) = 0;
};

// Replaces this process with dosing-sim-live from the program's directory,
// with the same arguments, for the view `view` ("tui" or "web"): returns only
// by throwing ViewMissing, naming the view's module or dosing-sim-live when
// one of them is not there or cannot be started.
[[noreturn]] void run_in_live_program(const std::string& view, char** argv);

// CursesView (sim/curses_view.h) from dosing-sim-tui.so. Throws ViewMissing,
// or what the view's constructor throws.
std::unique_ptr<EventSink> load_terminal_view(LiveControl& control, std::vector<std::string> notes,
                                              std::function<bool()> stop_requested);

// WebView (sim/web_view.h) from dosing-sim-web.so. Throws ViewMissing, or
// what the view's constructor throws.
std::unique_ptr<BrowserView> load_browser_view(const Simulation& sim, const Summary& summary, LiveControl& control,
                                               const RunInfo& info, int port);

// What each module defines with C linkage, under these names, so that the
// loader finds it by name; the object it makes is the caller's to delete.
using MakeTerminalView = EventSink*(LiveControl& control, std::vector<std::string> notes,
                                    std::function<bool()> stop_requested);
using MakeBrowserView = BrowserView*(const Simulation& sim, const Summary& summary, LiveControl& control,
                                     const RunInfo& info, int port);
inline constexpr const char* kMakeTerminalView = "dosing_sim_make_terminal_view";
inline constexpr const char* kMakeBrowserView = "dosing_sim_make_browser_view";

}  // namespace sim

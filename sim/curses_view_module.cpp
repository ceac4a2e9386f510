// dosing-sim-tui.so: the terminal view as a module the program loads when a
// run shows it (sim/view_modules.h).
#include <type_traits>

#include "sim/curses_view.h"
#include "sim/view_modules.h"

extern "C" sim::EventSink* dosing_sim_make_terminal_view(sim::LiveControl& control, std::vector<std::string> notes,
                                                         std::function<bool()> stop_requested) {
  return new sim::CursesView(control, std::move(notes), std::move(stop_requested));
}

static_assert(std::is_same_v<decltype(dosing_sim_make_terminal_view), sim::MakeTerminalView>);

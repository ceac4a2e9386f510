// dosing-sim-web.so: the browser view as a module the program loads when a
// run shows it (sim/view_modules.h).
#include <type_traits>

#include "sim/view_modules.h"
#include "sim/web_view.h"

extern "C" sim::BrowserView* dosing_sim_make_browser_view(const sim::Simulation& sim, const sim::Summary& summary,
                                                          sim::LiveControl& control, const sim::RunInfo& info,
                                                          int port) {
  return new sim::WebView(sim, summary, control, info, port);
}

static_assert(std::is_same_v<decltype(dosing_sim_make_browser_view), sim::MakeBrowserView>);

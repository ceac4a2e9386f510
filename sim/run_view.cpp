/*
 * Picks one view and at most one pacer from the options, then hooks them into the simulation as
 * event sinks. The live views, tui and web, share one control object with their pacer, through
 * which a quit reaches both the pacing and the wait after the run. The log or no view gets the
 * plain pacer, or none at speed 0. Calls go in the order add_sinks(), the run, after_run(),
 * close().
 */
#include "sim/run_view.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "sim/curses_view.h"
#include "sim/exit_status.h"
#include "sim/simulation.h"
#include "sim/stop_signals.h"
#include "sim/summary.h"
#include "sim/web_view.h"

namespace sim {

namespace {

bool stop_requested() { return stop_signal() != 0; }

}  // namespace

RunView::RunView(const CliOptions& options, Simulation& simulation, const Summary& summary,
                 std::vector<std::string> notes) {
  const bool live = options.view == "tui" || options.view == "web";
  if (live) {
    // The live views take the person's controls; the live pacer carries them out.
    control_.emplace(options.speed);
    live_pacer_.emplace(simulation, *control_, stop_requested);
    if (options.bridged()) control_->hold_speed();
  } else if (options.speed > 0) {
    // At speed 0 or below there is no pacer, so virtual time is not held to the wall clock.
    pacer_.emplace(options.speed);
  }
  if (options.view == "tui") {
    try {
      auto curses = std::make_unique<CursesView>(*control_, summary, std::move(notes), stop_requested);
      // The plain pointer is kept before the move because view_ is a bare EventSink, without calls
      // such as halted().
      curses_ = curses.get();
      view_ = std::move(curses);
    } catch (const std::exception& e) {
      throw ProgramExit(exit_status::kBadInput, e.what());
    }
    terminal_ = true;
  } else if (options.view == "web") {
    std::unique_ptr<WebView> web;
    try {
      web = std::make_unique<WebView>(simulation, summary, *control_, options.info, options.port);
    } catch (const std::runtime_error& e) {  // the port is taken: like an output that cannot be written
      throw ProgramExit(exit_status::kBadInput, std::string("--port: ") + e.what());
    }
    web_ = web.get();
    view_ = std::move(web);
    std::cout << "dosing-sim: the run is on " << web_->url() << " (open it in a browser)" << std::endl;
  } else if (options.view == "log") {
    view_ = std::make_unique<LogView>(stdout, options.info, options.only);
  }
}

RunView::~RunView() = default;

void RunView::add_sinks(Simulation& simulation) {
  // The view is registered ahead of the pacer; either may be absent.
  if (view_) simulation.add_sink(view_.get());
  if (live_pacer_) simulation.add_sink(&*live_pacer_);
  if (pacer_) simulation.add_sink(&*pacer_);
}

bool RunView::holds_terminal() const { return terminal_; }

void RunView::after_run(const Summary& summary, bool stopped) {
  // A set curses_ or web_ implies a live view, so control_ holds a value wherever it is
  // dereferenced here.
  if (curses_ != nullptr && !stopped && !control_->quit_requested()) curses_->hold_until_quit();
  if (web_ == nullptr) return;
  // The page gets the summary even after a stop or quit; only the wait below is skipped then.
  web_->run_ended(summary.json());
  if (stopped || control_->quit_requested()) return;
  std::cout << "dosing-sim: the run has ended; the page stays on " << web_->url()
            << " until its Quit button or Ctrl-C" << std::endl;
  while (!stop_requested() && !control_->quit_requested()) ::usleep(50'000);
}

void RunView::halted(std::optional<std::uint32_t> pc) {
  if (curses_ != nullptr) curses_->halted(pc);
  if (web_ != nullptr) web_->halted(pc);
}

void RunView::close() {
  // Both pointers alias view_ and are cleared before it is destroyed, which turns later halted()
  // calls into no-ops. The simulation was handed view_'s address too, so it must send no more
  // events after this.
  web_ = nullptr;
  curses_ = nullptr;
  view_.reset();
}

}  // namespace sim

// The browser view: a small web server on 127.0.0.1 that serves one page and
// streams the running simulation to it as server-sent events (the page, its
// chart library and its styles are built into the program: nothing is
// fetched from elsewhere), and takes the person's key, touches, pause and
// speed into a LiveControl.
//
// Routes:
//   GET  /          the page
//   GET  /events    the event stream (see sse_message): "hello" (the run),
//                   "record" (each trace record, in time order), "points"
//                   (new chart points), "state" (the station now, at most
//                   about 25 times a wall-clock second), "end" (the summary)
//   POST /control/key/down, /control/key/up, /control/touch/NAME,
//        /control/pause/on|off|toggle, /control/speed/N, /control/quit,
//        the fault switches /control/fault/silence|error/on|off,
//        /control/fault/noise/N, /control/line/NAME/low|high|open|plant,
//        /control/console (the body typed into the console's receive line)
//                   answer {"speed","paused","key","switches"}; they need the header
//                   X-Dosing-Control: 1, which a page of another origin
//                   cannot send without the server's consent
// Every request must name the server by its loopback address or localhost
// in its Host header (a page of another site that has its own name resolve
// to 127.0.0.1 is turned away) and is otherwise answered 403.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "sim/live_control.h"
#include "sim/records.h"
#include "sim/run_history.h"

namespace sim {

// One server-sent event: "event: NAME\ndata: JSON\n\n" (the JSON on one line).
std::string sse_message(std::string_view event, const Json& data);

// Whether a request's Host header names this server on `port`.
bool loopback_host(std::string_view host, int port);

class WebView : public EventSink {
 public:
  // Serves on 127.0.0.1:`port` (0: any free port) from its own threads until
  // destroyed; throws std::runtime_error when it cannot listen there.
  // `sim`, `summary` and `control` must outlive the view.
  WebView(const Simulation& sim, const Summary& summary, LiveControl& control, const RunInfo& info, int port);
  ~WebView() override;
  WebView(const WebView&) = delete;
  WebView& operator=(const WebView&) = delete;

  int port() const { return port_; }
  std::string url() const;

  void on_command(const CommandEvent& e) override;
  void on_frame(const FrameEvent& e) override;
  void on_serial_text(const SerialTextEvent& e) override;
  void on_pin(const PinEvent& e) override;
  void on_tank(const TankEvent& e) override;
  void on_expectation(const ExpectationResult& e) override;
  void on_action(const ActionEvent& e) override;
  void on_fault(const FaultEvent& e) override;
  void on_sample(const Simulation& sim) override;
  void on_finish(const Simulation& sim) override;

  // After the run: the summary goes to the pages, which stay served.
  void run_ended(const Json& summary);

  // The events every page gets first, as sent (for tests).
  std::vector<std::string> kept_messages() const;

 private:
  class Records : public RecordStream {
   public:
    Records(const RunInfo& info, WebView& view) : RecordStream(info, 0), view_(view) {}

   private:
    void write(const Json& record) override;
    WebView& view_;
  };
  struct Server;

  void keep(std::string message);
  void publish_state(const Simulation& sim);
  Json control_state() const;

  const Simulation& sim_;
  const Summary& summary_;
  LiveControl& control_;
  Records records_;
  RunHistory history_;
  std::size_t points_sent_ = 0;
  std::chrono::steady_clock::time_point last_state_{};

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> kept_;
  std::string state_;
  std::uint64_t state_version_ = 0;
  bool stopping_ = false;

  std::unique_ptr<Server> server_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace sim

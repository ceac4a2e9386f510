// The browser view: a small web server on 127.0.0.1 that serves one page and
// streams the running simulation to it as server-sent events (the page, its
// chart library and its styles are built into the program: nothing is
// fetched from elsewhere), and takes the person's key, touches, pause and
// speed into a LiveControl.
//
// Routes:
//   GET  /          the page
//   GET  /events    the event stream (see sse_message). A stream opens with
//                   "hello" (the run), "state" (the station now), the kept
//                   "points" (chart points, oldest first, at most
//                   kPointsPerMessage a message), the kept "record"s (trace
//                   records in time order) and "end" (the summary) once the
//                   run has ended; then it goes on with each new "state" (at
//                   most about 25 times a wall-clock second), "points",
//                   "record" and "end" as they come. The view keeps the last
//                   points and records that WebViewOptions says; a stream
//                   that falls behind what is kept goes on from the oldest
//                   kept. At most kStreams streams at once: a new one ends
//                   the oldest. "hello" says how many points and records
//                   the view keeps ("points_kept", "records_kept"); the
//                   view's end waits a little for every stream to send "end".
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
// to 127.0.0.1 is turned away) and is otherwise answered 403. Only the
// controls take a request body, of at most WebLimits::body_bytes (ignored);
// both are checked before a byte of the body is read (see WebServer).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/live_control.h"
#include "sim/records.h"
#include "sim/run_history.h"
#include "sim/web_server.h"

namespace sim {

// One server-sent event: "event: NAME\ndata: JSON\n\n" (the JSON on one line).
std::string sse_message(std::string_view event, const Json& data);

// Whether a request's Host header names this server on `port` (on port 80
// with or without the port, as browsers leave the default port out).
bool loopback_host(std::string_view host, int port);

struct WebViewOptions {
  WebLimits server;
  // The chart points and trace records a page opened late gets.
  std::size_t points_kept = 20000;
  std::size_t records_kept = 10000;
};

class WebView : public EventSink {
 public:
  static constexpr std::size_t kPointsPerMessage = 500;
  static constexpr std::size_t kStreams = 16;

  // Serves on 127.0.0.1:`port` (0: any free port) from its own threads until
  // destroyed; throws std::runtime_error when it cannot listen there.
  // `sim`, `summary` and `control` must outlive the view.
  WebView(const Simulation& sim, const Summary& summary, LiveControl& control, const RunInfo& info, int port,
          const WebViewOptions& options = {});
  ~WebView() override;
  WebView(const WebView&) = delete;
  WebView& operator=(const WebView&) = delete;

  int port() const { return port_; }
  std::string url() const;
  // While gdb holds the core: the page's status says where (nullopt: it runs).
  void halted(std::optional<std::uint32_t> pc);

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

  // The events a page opened now gets before any new one, as sent (for tests).
  std::vector<std::string> kept_messages() const;
  // Connections and event streams open now (for tests).
  std::size_t connections() const { return server_.connections(); }
  std::size_t streams() const;

 private:
  class Records : public RecordStream {
   public:
    Records(const RunInfo& info, WebView& view) : RecordStream(info, 0), view_(view) {}

   private:
    void write(const Json& record) override;
    WebView& view_;
  };
  // Where one event stream is: what it has been sent.
  struct Cursor {
    std::uint64_t stream = 0;  // the streams opened before it
    bool hello = false;
    std::uint64_t state = 0;    // the state's version
    std::uint64_t points = 0;   // points made before the next to send
    std::uint64_t records = 0;  // records made before the next to send
    bool end = false;
  };
  // Batches of about this size go to a stream at once.
  static constexpr std::size_t kBatchBytes = 64 * 1024;
  // How long the end of the program waits for the open streams to send the
  // run's end.
  static constexpr std::chrono::milliseconds kDrainTime{500};

  void add_routes();
  void keep_record(std::string message);
  void publish_state(const Simulation& sim);
  Json control_state() const;
  // With mutex_ held: whether `cursor` has something to send, whether its
  // stream is to end, and its next batch appended to `out`.
  bool pending(const Cursor& cursor) const;
  bool ending(const Cursor& cursor) const;
  void catch_up(Cursor& cursor, std::string& out) const;

  const Simulation& sim_;
  const Summary& summary_;
  LiveControl& control_;
  Records records_;
  std::chrono::steady_clock::time_point last_state_{};
  std::string halted_;                 // "halted at PC 0x...", or empty
  const Simulation* last_sim_ = nullptr;  // for the state while halted

  // What the streams send, guarded by mutex_; history_'s chart points with it.
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  RunHistory history_;
  std::string hello_;
  std::string state_;
  std::uint64_t state_version_ = 0;
  std::size_t records_kept_;
  std::deque<std::string> kept_records_;
  std::uint64_t records_made_ = 0;
  std::string end_;
  std::uint64_t streams_opened_ = 0;
  std::size_t streams_open_ = 0;
  bool closing_ = false;  // the view is being destroyed: the streams end after "end"
  bool stopping_ = false;

  WebServer server_;
  int port_ = 0;
};

}  // namespace sim

/*
 * Serves a run to web pages on the local machine and lets them steer it. The simulation's events
 * come in through the on_ methods, which turn them into ready-made messages, chart points and a
 * newest state, all guarded by mutex_. Each page's event stream runs on its own connection thread
 * with its own Cursor, and sleeps on changed_ until pending() finds something that catch_up() can
 * copy out. Control requests go the other way, straight to LiveControl. A run closes with
 * on_finish(), then run_ended(), then the destructor, which lets the streams drain before it stops
 * the server.
 */
#include "sim/web_view.h"

#include <httplib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "sim/scenario.h"
#include "sim/simulation.h"
#include "sim/text_util.h"
#include "sim/wiring.h"
#include "sim/web_assets.h"

namespace sim {

// The empty line ends the message for the browser, and kept_messages() splits on it, so it must
// occur nowhere else in the text.
std::string sse_message(std::string_view event, const Json& data) {
  // dump() puts no line end into the text (those in strings are escaped),
  // so the data is one "data:" line.
  return "event: " + std::string(event) + "\ndata: " + data.dump() + "\n\n";
}

bool loopback_host(std::string_view host, int port) {
  const std::string suffix = ":" + std::to_string(port);
  for (const std::string_view name : {"127.0.0.1", "localhost"}) {
    if (host == std::string(name) + suffix || (port == 80 && host == name)) return true;
  }
  return false;
}

namespace {

// The fault switches: fault/silence/on|off, fault/error/on|off, fault/noise/N
// (bytes per second, 0 off), line/NAME/low|high|open|plant, console (the
// request's body typed into the console's receive line). False for anything else.
bool fault_switch(LiveControl& control, const std::string& what, const std::string& body) {
  if (what == "console") return control.type_console(body), true;
  // Splits at the last slash, so "fault/silence/on" gives the head "fault/silence" and the last
  // part "on".
  const std::size_t slash = what.rfind('/');
  const std::string head = what.substr(0, slash), last = what.substr(slash + 1);
  if (head == "fault/silence" && (last == "on" || last == "off")) return control.display_silence(last == "on"), true;
  if (head == "fault/error" && (last == "on" || last == "off")) return control.display_errors(last == "on"), true;
  if (head == "fault/noise") {
    const auto rate = parse_int(last);
    // The comma expression runs only after both checks, so text that is no number, or a negative
    // rate, changes nothing and returns false.
    return rate && *rate >= 0 && (control.display_noise(*rate), true);
  }
  if (head.starts_with("line/")) {
    const auto pin = parse_pin(head.substr(5));
    const PlantLine* line = pin ? plant_line(*pin) : nullptr;
    static constexpr std::pair<std::string_view, action::LineMode> kModes[] = {
        {"low", action::LineMode::low}, {"high", action::LineMode::high},
        {"open", action::LineMode::open}, {"plant", action::LineMode::plant}};
    for (const auto& [name, mode] : kModes) {
      // Only a line marked as input in the plant's table can be overridden; an unknown pin,
      // another line or an unknown mode falls through to false.
      if (line != nullptr && line->input && last == name) return control.override_line(*pin, mode), true;
    }
  }
  return false;
}

Json switches_json(const FaultSwitches& s) {
  Json lines = Json::object();
  for (const auto& [pin, mode] : s.lines) {
    // The result of plant_line() is used unchecked, so every pin in the switches must have an
    // entry in the plant's table.
    lines[plant_line(pin)->name] = mode == action::LineMode::low ? "low" : mode == action::LineMode::high ? "high" : "open";
  }
  return Json{{"silence", s.silence}, {"error", s.error.has_value()}, {"noise", s.noise}, {"lines", lines}};
}

}  // namespace


// The text is made once here and shared by all streams. keep_record() takes mutex_, so the caller
// must not hold it.
void WebView::Records::write(const Json& record) { view_.keep_record(sse_message("record", record)); }

WebView::WebView(const Simulation& sim, const Summary& summary, LiveControl& control, const RunInfo& info, int port,
                 const WebViewOptions& options)
    : sim_(sim), summary_(summary), control_(control), records_(info, *this),
      history_(sim, summary, options.points_kept, RunHistory::Frames::dropped),
      hello_(sse_message("hello", Json{{"scenario", latin1_to_utf8(info.scenario)},
                                       {"description", latin1_to_utf8(sim.scenario().description)},
                                       {"end_us", to_us(sim.end() != 0 ? sim.end() : sim.scenario().end)},
                                       {"series", RunHistory::kSeries},
                                       {"points_kept", options.points_kept},
                                       {"records_kept", options.records_kept}})),
      records_kept_(options.records_kept),
      server_(options.server) {
  // Gate and routes must be in place first, since requests are served on other threads as soon as
  // listen() succeeds. The port is taken from the result because a requested port 0 means any free
  // one.
  add_routes();
  port_ = server_.listen(port);
  if (port_ <= 0) throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port));
}

WebView::~WebView() {
  {
    std::unique_lock lock(mutex_);
    // The program ends (Quit, or the end of a run that was stopped): the
    // open streams send the rest and the summary and end there, if they
    // take it in time.
    closing_ = true;
    changed_.notify_all();
    // Without an end message no cursor can reach its end, so there would be nothing to wait for.
    // The wait releases the lock, which the streams need to finish.
    if (!end_.empty()) changed_.wait_for(lock, kDrainTime, [this] { return streams_open_ == 0; });
    stopping_ = true;
  }
  changed_.notify_all();
  // Must run without mutex_: stop() joins the connection threads, and these take the lock in their
  // provider and in ~Open().
  server_.stop();
}

void WebView::add_routes() {
  server_.set_gate([this](const httplib::Request& request, httplib::Response& response) {
    if (!loopback_host(request.get_header_value("Host"), port_)) {
      WebServer::refuse(response, 403, "this server answers only requests to 127.0.0.1 or localhost\n");
      return true;
    }
    if (!request.path.starts_with("/control/")) {
      // Only controls may carry a body; an absent Content-Length reads as 0 and passes.
      if (request.get_header_value<std::uint64_t>("Content-Length") != 0) {
        WebServer::refuse(response, 413, "this route takes no request body\n");
        return true;
      }
    } else if (request.get_header_value("X-Dosing-Control") != "1") {
      // For a page of another origin, a browser first sends an OPTIONS request without this header
      // before it sends one with it. That request is refused here, so such a page cannot work the
      // controls.
      WebServer::refuse(response, 403, "controls need the header X-Dosing-Control: 1\n");
      return true;
    }
    return false;
  });
  httplib::Server& http = server_.http();
  http.Get("/", [](const httplib::Request&, httplib::Response& response) {
    response.set_header("Cache-Control", "no-store");
    response.set_content(std::string(web_assets::live_page), "text/html; charset=utf-8");
  });
  http.Get("/events", [this](const httplib::Request&, httplib::Response& response) {
    response.set_header("Cache-Control", "no-store");
    // Counts the stream as open for as long as its provider lives.
    struct Open {
      WebView& view;
      std::uint64_t number;
      explicit Open(WebView& v) : view(v) {
        const std::lock_guard lock(view.mutex_);
        number = view.streams_opened_++;
        ++view.streams_open_;
      }
      ~Open() {
        {
          const std::lock_guard lock(view.mutex_);
          --view.streams_open_;
        }
        view.changed_.notify_all();
      }
    };
    // Shared because the provider is kept as a copyable function: copies share one Open, so the
    // stream is counted once and released with the last copy.
    auto open = std::make_shared<Open>(*this);
    changed_.notify_all();  // the oldest stream beyond kStreams ends
    response.set_chunked_content_provider(
        "text/event-stream",
        [this, open, cursor = Cursor{.stream = open->number}](std::size_t, httplib::DataSink& sink) mutable {
          std::string out;
          bool last = false;  // the view is closing and the stream has sent the end
          {
            std::unique_lock lock(mutex_);
            // A stream that has already sent the end has nothing pending, so the closing case is
            // tested separately. The time limit gives an idle stream a regular write, by which a
            // closed connection is noticed.
            changed_.wait_for(lock, std::chrono::milliseconds(500),
                              [&] { return ending(cursor) || pending(cursor) || (closing_ && cursor.end); });
            if (ending(cursor)) return false;
            catch_up(cursor, out);
            last = closing_ && cursor.end;
          }
          if (out.empty() && !last) out = ":\n\n";  // a comment: finds a page that has gone
          // Written after the lock is released, so a page that reads slowly holds up only its own
          // thread and not the simulation.
          if (!out.empty() && !sink.write(out.data(), out.size())) return false;
          if (last) sink.done();  // a whole response: the page takes all it was sent
          return true;
        });
  });
  http.Post(R"(/control/(.+))", [this](const httplib::Request& request, httplib::Response& response) {
    const std::string what = request.matches[1];
    if (what == "key/down") {
      control_.press_key();
    } else if (what == "key/up") {
      control_.release_key();
    } else if (what.starts_with("touch/")) {
      control_.touch(what.substr(6));
    } else if (what == "pause/on" || what == "pause/off") {
      control_.pause(what == "pause/on");
    } else if (what == "pause/toggle") {
      control_.toggle_pause();
    } else if (what.starts_with("speed/")) {
      if (control_.speed_held()) {
        WebServer::refuse(response, 409, "the speed is held at real time while a serial port is bridged\n");
        return;
      }
      char* end = nullptr;
      const std::string number = what.substr(6);
      const double factor = std::strtod(number.c_str(), &end);
      // strtod() stops at the first character it cannot use: "1.5" is taken whole, "2x" stops at
      // the x and is refused. Empty text needs its own test, because there the end pointer equals
      // the end of the string.
      if (number.empty() || end != number.c_str() + number.size()) {
        WebServer::refuse(response, 400, "not a number\n");
        return;
      }
      control_.set_speed(factor);
    } else if (what.starts_with("fault/") || what.starts_with("line/") || what == "console") {
      if (!fault_switch(control_, what, request.body)) {
        response.status = 404;
        response.set_content("no such fault switch\n", "text/plain");
        return;
      }
    } else if (what == "quit") {
      control_.quit();
    } else {
      WebServer::refuse(response, 404, "no such control\n");
      return;
    }
    // Every accepted control answers with the resulting switches, so the page need not wait for
    // the next state message.
    response.set_content(control_state().dump(), "application/json");
  });
}

std::string WebView::url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

// Called from connection threads as well as from publish_state(), without mutex_, so the
// LiveControl getters used here must bear calls from several threads.
Json WebView::control_state() const {
  return Json{{"speed", control_.speed()},
              {"speed_held", control_.speed_held()},
              {"paused", control_.paused()},
              {"key", control_.key_held()},
              {"switches", switches_json(control_.switches())}};
}

// Needs mutex_ held. Whatever is reported here catch_up() must be able to send, or the loop in
// kept_messages() would not end.
bool WebView::pending(const Cursor& cursor) const {
  return !cursor.hello || cursor.state != state_version_ || cursor.points < history_.points_made() ||
         cursor.records < records_made_ || (!end_.empty() && !cursor.end);
}

bool WebView::ending(const Cursor& cursor) const {
  // Streams are numbered from the order of opening, whether or not later ones have closed. Were
  // kStreams 4, the fifth opening would end stream 0, as 0 + 4 < 5.
  return stopping_ || server_.stopping() || cursor.stream + kStreams < streams_opened_;
}

// Needs mutex_ held. The size is tested before each message, so a batch may overshoot by one; the
// rest stays pending for the next call.
void WebView::catch_up(Cursor& cursor, std::string& out) const {
  const std::size_t full = out.size() + kBatchBytes;
  if (!cursor.hello) {
    out += hello_;
    cursor.hello = true;
  }
  if (cursor.state != state_version_) {
    out += state_;
    cursor.state = state_version_;
  }
  const std::deque<Json>& points = history_.points();
  const std::uint64_t points_made = history_.points_made();
  const std::uint64_t first_point = points_made - points.size();
  // A cursor that fell behind the kept points skips those dropped. With 1000 made and 600 kept the
  // first is number 400, so a cursor at 250 moves to 400 and reads index 0.
  cursor.points = std::max(cursor.points, first_point);
  while (cursor.points < points_made && out.size() < full) {
    const auto from = points.begin() + static_cast<std::ptrdiff_t>(cursor.points - first_point);
    const auto count = static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(kPointsPerMessage, points_made - cursor.points));
    out += sse_message("points", Json(std::vector<Json>(from, from + count)));
    cursor.points += static_cast<std::uint64_t>(count);
  }
  const std::uint64_t first_record = records_made_ - kept_records_.size();
  cursor.records = std::max(cursor.records, first_record);
  for (; cursor.records < records_made_ && out.size() < full; ++cursor.records) {
    out += kept_records_[cursor.records - first_record];
  }
  // The end goes out only when all points and records have, so a page can take it as the last word
  // on the run.
  if (!end_.empty() && !cursor.end && cursor.points == points_made && cursor.records == records_made_) {
    out += end_;
    cursor.end = true;
  }
}

void WebView::keep_record(std::string message) {
  const std::lock_guard lock(mutex_);
  kept_records_.push_back(std::move(message));
  // Counts every record ever made, dropped ones too; catch_up() derives the number of the oldest
  // kept one from it, so both must change under one lock.
  ++records_made_;
  if (kept_records_.size() > records_kept_) kept_records_.pop_front();
}

// Plays a new stream from its start, without a connection, and returns what it would be sent, one
// message per element.
std::vector<std::string> WebView::kept_messages() const {
  std::string text;
  {
    const std::lock_guard lock(mutex_);
    Cursor cursor{.stream = streams_opened_};
    while (pending(cursor)) catch_up(cursor, text);
  }
  // A message ends in the one empty line it has.
  std::vector<std::string> messages;
  for (std::size_t at = 0; at < text.size();) {
    // Each message ends in the empty line, so the search succeeds; adding 2 keeps that line in the
    // message and starts the next one after it.
    const std::size_t end = text.find("\n\n", at) + 2;
    messages.push_back(text.substr(at, end - at));
    at = end;
  }
  return messages;
}

std::size_t WebView::streams() const {
  const std::lock_guard lock(mutex_);
  return streams_open_;
}

void WebView::publish_state(const Simulation& sim) {
  last_sim_ = &sim;
  Json state = RunHistory::state(sim, sim.plant().reading() + summary_.afterrun_offset());
  state.update(control_state());
  state["halted"] = halted_;
  std::string message = sse_message("state", state);
  {
    const std::lock_guard lock(mutex_);
    // Only the newest state is kept. A slow stream sees that the version differs and gets the
    // latest, not those in between.
    state_ = std::move(message);
    ++state_version_;
  }
  changed_.notify_all();
  last_state_ = std::chrono::steady_clock::now();
}

// Each event goes to the trace records, the actuators, the key, the
// display's commands and the samples also to the chart's points.
void WebView::on_command(const CommandEvent& e) {
  // Handed on before the lock is taken, because a finished record comes back through
  // keep_record(), which locks mutex_ itself. The history needs the lock because the streams read
  // its points.
  records_.on_command(e);
  const std::lock_guard lock(mutex_);
  history_.on_command(e);
}
void WebView::on_frame(const FrameEvent& e) { records_.on_frame(e); }
void WebView::on_serial_text(const SerialTextEvent& e) { records_.on_serial_text(e); }
void WebView::on_pin(const PinEvent& e) {
  records_.on_pin(e);
  const std::lock_guard lock(mutex_);
  history_.on_pin(e);
}
void WebView::on_tank(const TankEvent& e) { records_.on_tank(e); }
void WebView::on_expectation(const ExpectationResult& e) { records_.on_expectation(e); }
void WebView::on_action(const ActionEvent& e) { records_.on_action(e); }
void WebView::on_fault(const FaultEvent& e) { records_.on_fault(e); }

void WebView::halted(std::optional<std::uint32_t> pc) {
  char text[40] = "";
  if (pc) std::snprintf(text, sizeof text, "halted at PC 0x%08x (gdb)", static_cast<unsigned>(*pc));
  halted_ = text;
  // A halted simulation may deliver no samples, so the state is sent from here. Before the first
  // state there is no simulation to show, and the text waits for the next one. The remembered
  // simulation must still exist.
  if (last_sim_ != nullptr) publish_state(*last_sim_);
}

void WebView::on_sample(const Simulation& sim) {
  records_.on_sample(sim);
  {
    const std::lock_guard lock(mutex_);
    history_.on_sample(sim);
  }
  // About 25 pictures a second are enough for a person; a paused run is
  // drawn as it stands. The streams wake for them and take the new records
  // and points with them.
  if (std::chrono::steady_clock::now() - last_state_ >= std::chrono::milliseconds(40) || control_.paused()) {
    publish_state(sim);
  }
}

void WebView::on_finish(const Simulation& sim) {
  records_.on_finish(sim);
  {
    const std::lock_guard lock(mutex_);
    history_.on_finish(sim);
  }
  // Sent whatever the time since the last state, so the pages get the final one.
  publish_state(sim);
}

// Belongs after on_finish(): a stream that has caught up sends the end at once, and later records
// would follow it.
void WebView::run_ended(const Json& summary) {
  {
    const std::lock_guard lock(mutex_);
    end_ = sse_message("end", summary);
  }
  changed_.notify_all();
}

}  // namespace sim

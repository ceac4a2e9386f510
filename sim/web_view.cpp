#include "sim/web_view.h"

#include <httplib.h>

#include <cstdlib>
#include <stdexcept>

#include "sim/scenario.h"
#include "sim/simulation.h"
#include "sim/text_util.h"
#include "sim/wiring.h"
#include "sim/web_assets.h"

namespace sim {

std::string sse_message(std::string_view event, const Json& data) {
  // dump() puts no line end into the text (those in strings are escaped),
  // so the data is one "data:" line.
  return "event: " + std::string(event) + "\ndata: " + data.dump() + "\n\n";
}

bool loopback_host(std::string_view host, int port) {
  const std::string suffix = ":" + std::to_string(port);
  for (const std::string_view name : {"127.0.0.1", "localhost"}) {
    if (host == std::string(name) + suffix) return true;
  }
  return false;
}

namespace {

// The fault switches: fault/silence/on|off, fault/error/on|off, fault/noise/N
// (bytes per second, 0 off), line/NAME/low|high|open|plant, console (the
// request's body typed into the console's receive line). False for anything else.
bool fault_switch(LiveControl& control, const std::string& what, const std::string& body) {
  if (what == "console") return control.type_console(body), true;
  const std::size_t slash = what.rfind('/');
  const std::string head = what.substr(0, slash), last = what.substr(slash + 1);
  if (head == "fault/silence" && (last == "on" || last == "off")) return control.display_silence(last == "on"), true;
  if (head == "fault/error" && (last == "on" || last == "off")) return control.display_errors(last == "on"), true;
  if (head == "fault/noise") {
    const auto rate = parse_int(last);
    return rate && *rate >= 0 && (control.display_noise(*rate), true);
  }
  if (head.starts_with("line/")) {
    const auto pin = parse_pin(head.substr(5));
    const PlantLine* line = pin ? plant_line(*pin) : nullptr;
    static constexpr std::pair<std::string_view, action::LineMode> kModes[] = {
        {"low", action::LineMode::low}, {"high", action::LineMode::high},
        {"open", action::LineMode::open}, {"plant", action::LineMode::plant}};
    for (const auto& [name, mode] : kModes) {
      if (line != nullptr && line->input && last == name) return control.override_line(*pin, mode), true;
    }
  }
  return false;
}

Json switches_json(const FaultSwitches& s) {
  Json lines = Json::object();
  for (const auto& [pin, mode] : s.lines) {
    lines[plant_line(pin)->name] = mode == action::LineMode::low ? "low" : mode == action::LineMode::high ? "high" : "open";
  }
  return Json{{"silence", s.silence}, {"error", s.error.has_value()}, {"noise", s.noise}, {"lines", lines}};
}

}  // namespace

struct WebView::Server {
  httplib::Server http;
};

void WebView::Records::write(const Json& record) { view_.keep(sse_message("record", record)); }

WebView::WebView(const Simulation& sim, const Summary& summary, LiveControl& control, const RunInfo& info, int port)
    : sim_(sim), summary_(summary), control_(control), records_(info, *this), history_(sim, summary),
      server_(std::make_unique<Server>()) {
  keep(sse_message("hello", Json{{"scenario", latin1_to_utf8(info.scenario)},
                                 {"description", latin1_to_utf8(sim.scenario().description)},
                                 {"end_us", to_us(sim.end() != 0 ? sim.end() : sim.scenario().end)},
                                 {"series", RunHistory::kSeries}}));
  httplib::Server& http = server_->http;
  http.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
    if (!loopback_host(request.get_header_value("Host"), port_)) {
      response.status = 403;
      response.set_content("this server answers only requests to 127.0.0.1 or localhost\n", "text/plain");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  http.Get("/", [](const httplib::Request&, httplib::Response& response) {
    response.set_header("Cache-Control", "no-store");
    response.set_content(std::string(web_assets::live_page), "text/html; charset=utf-8");
  });
  http.Get("/events", [this](const httplib::Request&, httplib::Response& response) {
    response.set_header("Cache-Control", "no-store");
    response.set_chunked_content_provider(
        "text/event-stream",
        [this, cursor = std::size_t{0}, version = std::uint64_t{0}](std::size_t, httplib::DataSink& sink) mutable {
          std::unique_lock lock(mutex_);
          changed_.wait_for(lock, std::chrono::milliseconds(500),
                            [&] { return stopping_ || kept_.size() > cursor || state_version_ != version; });
          if (stopping_) return false;
          std::string out;
          for (; cursor < kept_.size(); ++cursor) out += kept_[cursor];
          if (state_version_ != version) {
            out += state_;
            version = state_version_;
          }
          lock.unlock();
          if (out.empty()) out = ":\n\n";  // a comment: finds a page that has gone
          return sink.write(out.data(), out.size());
        });
  });
  http.Post(R"(/control/(.+))", [this](const httplib::Request& request, httplib::Response& response) {
    if (request.get_header_value("X-Dosing-Control") != "1") {
      response.status = 403;
      response.set_content("controls need the header X-Dosing-Control: 1\n", "text/plain");
      return;
    }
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
        response.status = 409;
        response.set_content("the speed is held at real time while a serial port is bridged\n", "text/plain");
        return;
      }
      char* end = nullptr;
      const std::string number = what.substr(6);
      const double factor = std::strtod(number.c_str(), &end);
      if (number.empty() || end != number.c_str() + number.size()) {
        response.status = 400;
        response.set_content("not a number\n", "text/plain");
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
      response.status = 404;
      response.set_content("no such control\n", "text/plain");
      return;
    }
    response.set_content(control_state().dump(), "application/json");
  });

  port_ = port == 0 ? http.bind_to_any_port("127.0.0.1") : (http.bind_to_port("127.0.0.1", port) ? port : -1);
  if (port_ <= 0) throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port));
  thread_ = std::thread([this] { server_->http.listen_after_bind(); });
}

WebView::~WebView() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  server_->http.stop();
  if (thread_.joinable()) thread_.join();
}

std::string WebView::url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

Json WebView::control_state() const {
  return Json{{"speed", control_.speed()},
              {"speed_held", control_.speed_held()},
              {"paused", control_.paused()},
              {"key", control_.key_held()},
              {"switches", switches_json(control_.switches())}};
}

void WebView::keep(std::string message) {
  {
    const std::lock_guard lock(mutex_);
    kept_.push_back(std::move(message));
  }
  changed_.notify_all();
}

std::vector<std::string> WebView::kept_messages() const {
  const std::lock_guard lock(mutex_);
  return kept_;
}

void WebView::publish_state(const Simulation& sim) {
  const auto& points = history_.points();
  if (points.size() > points_sent_) {
    keep(sse_message("points", Json(std::vector<Json>(points.begin() + static_cast<std::ptrdiff_t>(points_sent_),
                                                      points.end()))));
    points_sent_ = points.size();
  }
  Json state = RunHistory::state(sim, sim.plant().reading() + summary_.afterrun_offset());
  state.update(control_state());
  {
    const std::lock_guard lock(mutex_);
    state_ = sse_message("state", state);
    ++state_version_;
  }
  changed_.notify_all();
  last_state_ = std::chrono::steady_clock::now();
}

// Each event goes to the trace records and to the chart's history.
void WebView::on_command(const CommandEvent& e) { records_.on_command(e), history_.on_command(e); }
void WebView::on_frame(const FrameEvent& e) { records_.on_frame(e); }
void WebView::on_serial_text(const SerialTextEvent& e) { records_.on_serial_text(e); }
void WebView::on_pin(const PinEvent& e) { records_.on_pin(e), history_.on_pin(e); }
void WebView::on_tank(const TankEvent& e) { records_.on_tank(e); }
void WebView::on_expectation(const ExpectationResult& e) { records_.on_expectation(e); }
void WebView::on_action(const ActionEvent& e) { records_.on_action(e); }
void WebView::on_fault(const FaultEvent& e) { records_.on_fault(e); }

void WebView::on_sample(const Simulation& sim) {
  records_.on_sample(sim);
  history_.on_sample(sim);
  // About 25 pictures a second are enough for a person; a paused run is
  // drawn as it stands.
  if (std::chrono::steady_clock::now() - last_state_ >= std::chrono::milliseconds(40) || control_.paused()) {
    publish_state(sim);
  }
}

void WebView::on_finish(const Simulation& sim) {
  records_.on_finish(sim);
  history_.on_finish(sim);
  publish_state(sim);
}

void WebView::run_ended(const Json& summary) { keep(sse_message("end", summary)); }

}  // namespace sim

#include "sim/views.h"

#include <fmt/format.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "sim/display/project.h"
#include "sim/scenario.h"
#include "sim/simulation.h"
#include "sim/text_util.h"

namespace sim {

namespace {

std::string stamp(Ticks t) { return fmt::format("[{:>14}]", format_time(t)); }

}  // namespace

// ---- log ---------------------------------------------------------------------------
std::string LogView::line(const Json& record) {
  const std::string kind = record["kind"];
  auto text = [&](const char* field) { return visible(utf8_to_latin1(record[field].get<std::string>())); };
  std::string what;
  if (kind == "cmd" || kind == "console" || kind == "echo") {
    what = text("text");
  } else if (kind == "frame") {
    what = record["hex"].get<std::string>();
  } else if (kind == "inject") {
    what = fmt::format("{}: {}", record["fault"].get<std::string>(), record["hex"].get<std::string>());
  } else if (kind == "pin") {
    what = fmt::format("{} {} = {}", record["pin"].get<std::string>(), record["name"].get<std::string>(),
                       record["value"].get<int>());
  } else if (kind == "tank") {
    what = fmt::format("{:.6f} l", record["litres"].get<double>());
  } else if (kind == "expect") {
    what = text("message");
  } else if (kind == "action") {
    what = fmt::format("line {}: {}", record["line"].get<int>(), text("text"));
  } else if (kind == "fault") {
    what = record["on"].get<bool>() ? fmt::format("{} {}", record["fault"].get<std::string>(), record["amount"].get<std::int64_t>())
                                    : fmt::format("{} off", record["fault"].get<std::string>());
  } else if (kind == "run") {
    what = fmt::format("{}, firmware {}, options {}", visible(utf8_to_latin1(record["scenario"].get<std::string>())),
                       record["firmware"].get<std::string>(), json_line(record["options"]));
  }
  return fmt::format("{} {:<7} {}", stamp(from_us(record["t_us"].get<std::int64_t>())), kind, what);
}

void LogView::write(const Json& record) {
  if (!only_.empty() && std::find(only_.begin(), only_.end(), record["kind"].get<std::string>()) == only_.end()) return;
  std::fprintf(out_, "%s\n", line(record).c_str());
}

void LogView::finished() { std::fflush(out_); }

// ---- pacing -----------------------------------------------------------------------
void Pacer::on_sample(const Simulation& sim) {
  const auto wall = std::chrono::steady_clock::now();
  if (!started_) {
    started_ = true;
    wall_start_ = wall - std::chrono::nanoseconds(static_cast<std::int64_t>(to_ns(sim.now()) / speed_));
    return;
  }
  const auto target = wall_start_ + std::chrono::nanoseconds(static_cast<std::int64_t>(to_ns(sim.now()) / speed_));
  if (target > wall) std::this_thread::sleep_until(target);
}

}  // namespace sim

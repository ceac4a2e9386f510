/*
 * Turns what a run did into one HTML page. The history and the lanes collect events while the run
 * goes; data() joins them with the scenario's texts and the summary in one JSON object, and html()
 * splices that, escaped, into the page template. Nothing is cached, so each call reads the
 * simulation and the summary as they stand then.
 */
#include "sim/run_report.h"

#include <fmt/format.h>

#include "sim/simulation.h"
#include "sim/web_assets.h"

namespace sim {

std::string json_for_script(const Json& data) {
  const std::string text = data.dump();
  std::string out;
  out.reserve(text.size());
  // Outside strings JSON has none of these characters, so each is in a
  // string, where the escape reads back as the same character.
  for (const char c : text) {
    switch (c) {
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      default: out += c;
    }
  }
  return out;
}

// The display's start page is read here, so the report must be built before the first command
// changes that page.
RunReport::RunReport(const Simulation& sim, const Summary& summary, const RunInfo& info)
    : sim_(sim), summary_(summary), info_(info), history_(sim, summary), lanes_(info), display_start_(RunHistory::display_page(sim)) {}

Json RunReport::data() const {
  const display::Project& project = sim_.display().project();
  return Json{{"scenario", latin1_to_utf8(info_.scenario)},
              {"description", latin1_to_utf8(sim_.scenario().description)},
              {"firmware", info_.firmware},
              {"screen", Json{{"w", project.width}, {"h", project.height}}},
              {"display_start", display_start_},
              {"display_frames", history_.display_frames()},
              {"series", RunHistory::kSeries},
              {"points", history_.points()},
              {"records", lanes_.records()},
              {"summary", summary_.json()}};
}

std::string RunReport::html() const {
  const std::string_view page = web_assets::report_page;
  const std::size_t at = page.find(web_assets::kRunData);
  if (at == std::string_view::npos) throw std::logic_error("the report template has no place for the run's data");
  std::string out(page.substr(0, at));
  out += json_for_script(data());
  // Resumes behind the marker, so the data replaces it rather than standing beside it.
  out += page.substr(at + web_assets::kRunData.size());
  return out;
}

}  // namespace sim

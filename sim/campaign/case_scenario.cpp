/*
 * Turns a parsed scenario into a flat list of timed lines that can be added to and written out as
 * scenario text again. The first operator action is kept apart as well, in a form that can be
 * replayed at a later time.
 */
#include "sim/campaign/case_scenario.h"

#include <fmt/format.h>

#include <algorithm>

#include "sim/scenario.h"

namespace campaign {

std::string scenario_time(std::uint64_t us) { return us == 0 ? "0" : fmt::format("{}us", us); }

CaseScenario CaseScenario::from_text(std::string_view text, const std::string& origin) {
  const sim::Scenario scenario = sim::Scenario::parse(text, origin);
  CaseScenario out;
  out.end_us_ = simchip::to_us(scenario.end);
  out.crystal_fails_ = !scenario.crystal_present;
  for (const sim::Action& a : scenario.actions) {
    out.lines_.push_back(Line{simchip::to_us(a.at), a.text});
    const auto* op = std::get_if<sim::action::Operator>(&a.what);
    if (op == nullptr || !out.hold_.empty()) continue;
    out.first_hold_us_ = simchip::to_us(a.at);
    // A hold until a level repeats as written; one until a time holds as
    // long again.
    if (op->until_level) {
      out.hold_ = a.text;
    } else if (op->until_time) {
      // Pressed at 2 s until 5 s, the hold becomes one for 3000000us, which holds good at any
      // later press.
      out.hold_ = fmt::format("operator hold for {} then {}", scenario_time(simchip::to_us(*op->until_time - a.at)),
                              scenario_time(simchip::to_us(op->then)));
    }
  }
  return out;
}

void CaseScenario::add(std::uint64_t at_us, std::string action) {
  // upper_bound finds the first line later than at_us, so lines_ has to stay in time order; adding
  // at 5 to lines at 0, 5, 5 and 9 lands before the 9.
  const auto after = std::upper_bound(lines_.begin(), lines_.end(), at_us,
                                      [](std::uint64_t t, const Line& line) { return t < line.at_us; });
  lines_.insert(after, Line{at_us, std::move(action)});
}

std::string CaseScenario::text() const {
  std::string out;
  if (crystal_fails_) out += "0 crystal fail\n";
  for (const Line& line : lines_) out += scenario_time(line.at_us) + " " + line.action + "\n";
  out += scenario_time(end_us_) + " end\n";
  return out;
}

}  // namespace campaign

/*
 * Samples the simulation when events arrive and keeps the result as JSON: chart points in points_,
 * display pages in frames_. The event handlers decide whether a point is due and whether it is
 * forced; point() builds it and keep() stores it and drops the oldest. The values are read from
 * the simulation and the summary at that moment, not from the event. state() and display_page()
 * are static and leave the history untouched.
 */
#include "sim/run_history.h"

#include <cmath>

#include "sim/simulation.h"
#include "sim/text_util.h"
#include "sim/wiring.h"

namespace sim {

namespace {

double litres(const Simulation& sim) { return to_litres(sim.plant().level()); }

}  // namespace

Json RunHistory::display_page(const Simulation& sim) {
  const display::Page& page = sim.display().page();
  Json components = Json::array();
  for (const display::Component& c : page.components) {
    components.push_back(Json{{"name", c.name},
                              {"kind", display::kind_name(c.kind)},
                              {"val", c.val},
                              {"txt", latin1_to_utf8(c.txt)},
                              {"label", latin1_to_utf8(c.label)},
                              {"x", c.place.x},
                              {"y", c.place.y},
                              {"w", c.place.w},
                              {"h", c.place.h}});
  }
  return Json{{"t_us", to_us(sim.now())}, {"page", page.id}, {"name", page.name}, {"components", components}};
}

Json RunHistory::state(const Simulation& sim, int effective_level) {
  const Plant& plant = sim.plant();
  Json lines = Json::array();
  for (const PlantLine& line : kPlantLines) {
    // A negative level_bit marks a line that carries no bit of the level, such as an actuator or
    // the key; the bits come out in table order.
    if (line.level_bit >= 0) lines.push_back(sim.line_value(line.pin) ? 1 : 0);
  }
  const std::string_view console = sim.console_text();
  // The cut is made on the Latin-1 bytes, before the conversion, so it cannot split a character.
  // With 2,500 bytes the tail starts at 500; with 1,200 it starts at 0.
  const std::string_view tail = console.substr(console.size() > kConsoleTail ? console.size() - kConsoleTail : 0);
  const display::Project& project = sim.display().project();
  const display::Faults& faults = sim.display().faults();
  return Json{{"t_us", to_us(sim.now())},
              {"end_us", to_us(sim.end())},
              {"litres", litres(sim)},
              {"reading", plant.reading()},
              {"effective", effective_level},
              {"level_lines", lines},
              {"pump", plant.actuator(Actuator::pump)},
              {"coarse", plant.actuator(Actuator::coarse)},
              {"fine", plant.actuator(Actuator::fine)},
              {"blowout", plant.actuator(Actuator::blowout)},
              {"lamp", plant.actuator(Actuator::lamp)},
              {"key_line", sim.line_value(kKeyPin) ? 1 : 0},
              {"display_faults", Json{{"silence", faults.silent},
                                      {"error", faults.error_all.has_value()},
                                      {"noise", sim.display_link().noise_rate()}}},
              {"screen", Json{{"w", project.width}, {"h", project.height}}},
              {"display", display_page(sim)},
              {"console", latin1_to_utf8(tail)}};
}

int RunHistory::effective() const { return sim_.plant().reading() + summary_.afterrun_offset(); }

void RunHistory::point(bool force) {
  const double now_litres = litres(sim_);
  if (!force && std::abs(now_litres - last_litres_) < kLitresStep) return;
  // With no point yet there is nothing to repeat, and the starting last_litres_ of -1 would pass
  // for a jump.
  if (!points_.empty() && std::abs(now_litres - last_litres_) >= kJumpLitres) {
    // The tank was set at once: until now it stood as the last point has it.
    Json hold = points_.back();
    hold[0] = static_cast<double>(to_us(sim_.now())) / 1e6;
    keep(std::move(hold));
  }
  last_litres_ = now_litres;
  last_effective_ = effective();
  const Plant& plant = sim_.plant();
  auto on = [&](Actuator a) { return plant.actuator(a) ? 1 : 0; };
  keep(Json::array({static_cast<double>(to_us(sim_.now())) / 1e6, std::round(now_litres * 1000) / 1000,
                                 last_effective_, on(Actuator::pump),
                                 on(Actuator::coarse), on(Actuator::fine), on(Actuator::blowout),
                                 on(Actuator::lamp), sim_.key_pressed() ? 1 : 0}));
}

// points_made_ goes on counting when old points are dropped, so it tells whether a first point was
// ever made even if points_ is empty.
void RunHistory::keep(Json point) {
  points_.push_back(std::move(point));
  ++points_made_;
  if (points_.size() > points_kept_) points_.pop_front();
}

void RunHistory::on_pin(const PinEvent& e) {
  // An actuator or the key: a point at the instant it changed; a level line
  // when it changed the effective level.
  const PlantLine* line = plant_line(e.pin);
  // A null line is a pin that does not belong to the plant; it makes no point.
  if (line != nullptr && (line->level_bit < 0 || effective() != last_effective_)) point(true);
}

// Before the first sample has made a point, a command makes none. A frame is kept only if the page
// or its components differ from the last one kept; the time is left out of the comparison, as it
// would make nearly every frame look new.
void RunHistory::on_command(const CommandEvent&) {
  // A step of the after-run offset comes with the display's level text.
  if (points_made_ > 0 && effective() != last_effective_) point(true);
  if (!frames_kept_) return;
  Json page = display_page(sim_);
  if (!frames_.empty() && frames_.back()["components"] == page["components"] && frames_.back()["page"] == page["page"]) {
    return;
  }
  page["t_us"] = to_us(sim_.now());
  frames_.push_back(std::move(page));
}

void RunHistory::on_sample(const Simulation&) {
  // The first sample forces the opening point; later ones force a point only for a new effective
  // level and otherwise leave it to the volume step.
  point(points_made_ == 0 || effective() != last_effective_);
}

// Forced, so that the chart reaches the end of the run even if nothing moved.
void RunHistory::on_finish(const Simulation&) { point(true); }

}  // namespace sim

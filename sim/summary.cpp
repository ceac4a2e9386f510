/*
 * Gathers a run's events into records and renders them as text or JSON. Each switch-on of the pump
 * opens a new cycle at the back of cycles_, and later valve, blow-out and display events are
 * credited to that last cycle. Events that come before the first cycle leave no trace in it.
 * on_finish() takes the closing figures from the simulation, so text() and json() are complete
 * only after it.
 */
#include "sim/summary.h"

#include <fmt/format.h>

#include "sim/display/commands.h"
#include "sim/image_probe.h"
#include "sim/scenario.h"
#include "sim/simulation.h"

namespace sim {

void Summary::on_pin(const PinEvent& e) {
  const std::string_view name = e.name;
  // Takes the tank level at the moment of the call, so the plant must already stand at e.at.
  const ValveClosing here{e.at, sim_.plant().level()};
  if (name == "pump" && e.value) {
    CycleRecord cycle;
    cycle.pump_on = e.at;
    cycles_.push_back(cycle);
    return;
  }
  if (name == "blowout") {
    // Kept up to date even without a cycle, because on_command() counts steps by it.
    blowing_ = e.value;
    if (cycles_.empty()) return;
    (e.value ? cycles_.back().blowout_start : cycles_.back().blowout_end) = e.at;
    return;
  }
  // From here on only falling edges count. The low levels reported at power-on find no cycle yet
  // and are dropped.
  if (cycles_.empty() || e.value) return;
  CycleRecord& c = cycles_.back();
  // The first switch-off is kept, whereas the valves below overwrite: a coarse valve that closes
  // at 2 s and again at 5 s is recorded with 5 s.
  if (name == "pump" && !c.pump_off) c.pump_off = here;
  // The last closing of each valve in a cycle counts.
  if (name == "coarse") c.coarse_closed = here;
  if (name == "fine") c.fine_closed = here;
}

void Summary::on_command(const CommandEvent& e) {
  // One after-run step is one level text sent to the display while the blow-out line is high.
  if (blowing_ && !cycles_.empty() && e.text.starts_with(display::command::kLevelText)) ++cycles_.back().afterrun_steps;
}

void Summary::on_finish(const Simulation& sim) {
  // The tank's level at power-on, once the scenario's actions at time 0 ran.
  start_level_ = 0;
  for (const Action& action : sim.scenario().actions) {
    if (action.at != 0) continue;
    if (const auto* set = std::get_if<action::SetPlant>(&action.what); set && set->field == action::PlantField::level) {
      // No break here: when several actions at time 0 set the level, the last one wins. With none
      // the start level stays 0.
      start_level_ = litres(set->micro);
    }
  }
  // Simulation::finish() has advanced the plant to the end by now, so these are final values.
  delivered_ = sim.plant().delivered();
  end_level_ = sim.plant().level();
  end_ = sim.now();
}

void Summary::on_expectation(const ExpectationResult& e) { expectations_.push_back(e); }

void Summary::on_reset(const ResetEvent& e) {
  chip_events_.push_back(fmt::format("reset at {}: {} (PC 0x{:08X})", format_time(e.at), reset_cause_name(e.cause), e.pc));
}

void Summary::on_core_fault(const CoreFaultEvent& e) {
  ++core_faults_;
  chip_events_.push_back(fmt::format("{} at {}: PC 0x{:08X}, CFSR 0x{:08X}, HFSR 0x{:08X}{}", e.fault.exception,
                                     format_time(e.at), e.fault.pc, e.fault.cfsr, e.fault.hfsr,
                                     e.fault.locked_up ? ", the core locked up" : ""));
}

std::size_t Summary::expectations_failed() const {
  std::size_t n = 0;
  for (const ExpectationResult& e : expectations_) n += e.held ? 0 : 1;
  return n;
}

// Sums the steps over all cycles: cycles with 3 and 2 steps give 5. text() adds up the same sum
// while it prints.
int Summary::afterrun_offset() const {
  int offset = 0;
  for (const CycleRecord& c : cycles_) offset += c.afterrun_steps;
  return offset;
}

std::string Summary::text() const {
  std::string out = fmt::format("Summary at {}\n", format_time(end_));
  out += fmt::format("  litres dosed: {:.3f} l (tank {:.3f} l -> {:.3f} l)\n", to_litres(delivered_),
                     to_litres(start_level_), to_litres(end_level_));
  int offset = 0;
  for (std::size_t i = 0; i < cycles_.size(); ++i) {
    const CycleRecord& c = cycles_[i];
    out += fmt::format("  cycle {}: pump on at {}\n", i + 1, format_time(c.pump_on));
    // A closing that never came is printed as "not closed" or "not off", so each cycle shows the
    // same three lines.
    auto closing = [&](const char* what, const char* done, const std::optional<ValveClosing>& v) {
      if (v) {
        out += fmt::format("    {} {} at {}, tank {:.3f} l\n", what, done, format_time(v->at), to_litres(v->level));
      } else {
        out += fmt::format("    {}: not {}\n", what, done);
      }
    };
    closing("coarse valve", "closed", c.coarse_closed);
    closing("fine valve", "closed", c.fine_closed);
    closing("pump", "off", c.pump_off);
    // None of the three branches ends its line; the after-run text below completes it and adds the
    // line break.
    if (c.blowout_start && c.blowout_end) {
      out += fmt::format("    blow-out {} from {} to {}", format_time(*c.blowout_end - *c.blowout_start),
                         format_time(*c.blowout_start), format_time(*c.blowout_end));
    } else if (c.blowout_start) {
      out += fmt::format("    blow-out from {}, still open", format_time(*c.blowout_start));
    } else {
      out += "    no blow-out";
    }
    offset += c.afterrun_steps;
    out += c.afterrun_steps > 0 ? fmt::format(", after-run of {} steps\n", c.afterrun_steps) : std::string(", no after-run\n");
  }
  out += fmt::format("  after-run offset: {}\n", offset);
  for (const std::string& line : chip_events_) out += fmt::format("  {}\n", line);
  if (image_ != nullptr) out += image_->text();
  if (!expectations_.empty()) {
    const std::size_t failed = expectations_failed();
    out += fmt::format("  expectations: {} held, {} failed\n", expectations_.size() - failed, failed);
    // "held" is padded to the six letters of "FAILED" so that the messages line up.
    for (const ExpectationResult& e : expectations_) out += fmt::format("    {} {}\n", e.held ? "held  " : "FAILED", e.message);
  }
  return out;
}

Json Summary::json() const {
  // Drops what is below a microlitre, then scales to litres: 1250000 microlitres give 1.25.
  auto litres_of = [](Volume v) { return static_cast<double>(v / kQuantaPerMicrolitre) / 1e6; };
  auto closing = [&](const std::optional<ValveClosing>& v) {
    // Something that did not happen becomes null, so each cycle has the same keys and a reader
    // need not test for missing ones.
    return v ? Json{{"t_us", to_us(v->at)}, {"litres", litres_of(v->level)}} : Json(nullptr);
  };
  auto time = [](const std::optional<Ticks>& t) { return t ? Json(to_us(*t)) : Json(nullptr); };
  Json cycles = Json::array();
  for (const CycleRecord& c : cycles_) {
    cycles.push_back(Json{{"pump_on_us", to_us(c.pump_on)},
                          {"coarse_closed", closing(c.coarse_closed)},
                          {"fine_closed", closing(c.fine_closed)},
                          {"pump_off", closing(c.pump_off)},
                          {"blowout_start_us", time(c.blowout_start)},
                          {"blowout_end_us", time(c.blowout_end)},
                          {"afterrun_steps", c.afterrun_steps}});
  }
  Json results = Json::array();
  for (const ExpectationResult& e : expectations_) {
    // JSON text has to be UTF-8, so the Latin-1 message is converted here; text() prints it as it
    // is.
    results.push_back(Json{{"line", e.line}, {"t_us", to_us(e.at)}, {"held", e.held}, {"message", latin1_to_utf8(e.message)}});
  }
  const std::size_t failed = expectations_failed();
  // The dosed volume is held as whole litres and a rest, joined here: 2 litres and a rest of
  // 500000 microlitres give 2.5.
  Json summary{{"end_us", to_us(end_)},
              {"litres_dosed", static_cast<double>(delivered_.litres) + litres_of(delivered_.rest)},
              {"start_litres", litres_of(start_level_)},
              {"end_litres", litres_of(end_level_)},
              {"cycles", std::move(cycles)},
              {"afterrun_offset", afterrun_offset()},
              {"expectations",
               Json{{"held", expectations_.size() - failed}, {"failed", failed}, {"results", std::move(results)}}}};
  // The "image" key is there only when an image probe is set, unlike the null values above.
  if (image_ != nullptr) summary["image"] = image_->json();
  return summary;
}

}  // namespace sim

/*
 * Checks what a scenario expects against the simulation and records a verdict for each
 * expectation. begin() evaluates a condition once and either decides it or parks it in open_ with
 * a deadline. recheck(), deadline() and finish() evaluate the parked ones again, and decide()
 * words the verdict, stores it and tells the listener. An entry leaves open_ in the same pass that
 * decides it, so a wait is not reported twice. Nothing here keeps time: the caller must call
 * deadline() at the very tick begin() returned.
 */
#include "sim/expectations.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>

#include "sim/overloaded.h"
#include "sim/simulation.h"
#include "sim/text_util.h"

namespace sim {

namespace {

// A text the run holds as a scenario would write it: quoted, with the
// escapes \r \n \t \" \\. Other bytes are left to printable(), which the
// whole message goes through.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default: out += c;
    }
  }
  return out + "\"";
}

// The lines the safe state drives low; the error lamp it drives high is `lamp high`.
constexpr Actuator kSafeLow[] = {Actuator::pump, Actuator::coarse, Actuator::fine, Actuator::blowout};

struct Outcome {
  bool held;
  std::string was;
};

// Reads the simulation without changing it. `was` is the wording that follows "was" in a failure
// message; decide() does not read it when the condition held, so branches may leave it empty or
// incomplete then.
Outcome evaluate(const action::Condition& condition, const Simulation& sim) {
  return std::visit(
      Overloaded{
          [&](const action::LineIs& c) {
            const bool high = sim.line_value(c.pin);
            return Outcome{high == c.high, high ? "high" : "low"};
          },
          [&](const action::DisplayShows& c) {
            const display::Component* component = sim.display().component(c.component);
            // A component missing from the page shown fails the expectation with the page number
            // instead of ending the run.
            if (component == nullptr) {
              return Outcome{false, fmt::format("not on the page shown (page {})", sim.display().page_id())};
            }
            if (c.is_text) return Outcome{component->txt == c.txt, quoted(component->txt)};
            return Outcome{component->val == c.val, std::to_string(component->val)};
          },
          [&](const action::ConsoleHas& c) {
            const std::string_view all = sim.console_text();
            const std::size_t at = all.find(c.text);
            if (c.absent) {
              if (at == std::string_view::npos) return Outcome{true, ""};
              // Quotes from the match onward, at most 60 bytes: with 1000 bytes on the console and
              // a match at 970, the last 30.
              return Outcome{false, quoted(all.substr(at, std::min<std::size_t>(all.size() - at, 60)))};
            }
            if (at != std::string_view::npos) return Outcome{true, ""};
            constexpr std::size_t kShown = 60;
            if (all.empty()) return Outcome{false, "nothing on the console"};
            // For a missing text the latest output tells most: of 100 bytes the last 60 are shown,
            // after "...".
            const std::string_view tail = all.size() > kShown ? all.substr(all.size() - kShown) : all;
            return Outcome{false, (all.size() > kShown ? "..." : "") + quoted(tail)};
          },
          [&](const action::Safe&) {
            // The actuators that are on, by name: "pump, fine high".
            std::string on;
            for (const Actuator a : kSafeLow) {
              if (sim.line_value(actuator_pin(a))) on += (on.empty() ? "" : ", ") + std::string(plant_line(actuator_pin(a))->name);
            }
            return Outcome{on.empty(), on + " high"};
          },
          [&](const action::TankHolds& c) {
            const Volume level = sim.plant().level();
            // Both bounds are inclusive. The comparison uses the exact volume, while the text
            // below is rounded to three decimals.
            const bool held = level >= litres(c.low_micro) && level <= litres(c.high_micro);
            return Outcome{held, fmt::format("{:.3f} l", to_litres(level))};
          },
      },
      condition);
}

const action::Expect& expect_of(const Action& action) { return std::get<action::Expect>(action.what); }

}  // namespace

// Words one of three endings: held, not reached (`why` given, so there is no measured value to
// show), or failed with what was found. `held` is looked at first, so `why` matters only for a
// failure.
void Expectations::decide(const Action& action, bool held, const std::string& was, Ticks now, const char* why) {
  const action::Expect& e = expect_of(action);
  const std::string what = e.within ? fmt::format("{} within {}", e.text, format_time(*e.within)) : e.text;
  ExpectationResult result{action.line, now, held, ""};
  const std::string where = fmt::format("{}:{}", origin_, action.line);
  std::string message;
  if (held) {
    message = fmt::format("{}: {} held at {}", where, what, format_time(now));
  } else if (why != nullptr) {
    result.reached = false;
    message = fmt::format("{}: expected {} at {}, {}", where, what, format_time(action.at), why);
  } else {
    message = fmt::format("{}: expected {}, was {} at {}", where, what, was, format_time(now));
  }
  // Texts of the scenario, the console and the display may hold any byte:
  // none reaches the terminal, the summary or the trace raw. Their
  // backslashes are the scenario's escapes, kept as they are.
  result.message = printable(message, Backslash::keep);
  results_.push_back(result);
  // Stored before it is announced, so results() and failed() already count it when the listener
  // runs. The listener gets a reference into results_, which a later push_back may move: it must
  // copy what it wants to keep.
  if (listener_) listener_(results_.back());
}

std::optional<Ticks> Expectations::begin(const Action& action, const Simulation& sim, Ticks now) {
  const action::Expect& e = expect_of(action);
  const Outcome outcome = evaluate(e.condition, sim);
  // Only a wait that does not hold yet stays open; a plain `expect` has no `within` and is decided
  // here either way.
  if (outcome.held || !e.within) {
    decide(action, outcome.held, outcome.was, now);
    return std::nullopt;
  }
  const Ticks deadline = now + *e.within;
  // Only a pointer to the action is kept, so the scenario's actions must stay where they are until
  // the wait is decided.
  open_.push_back(Open{&action, deadline});
  return deadline;
}

void Expectations::recheck(const Simulation& sim, Ticks now) {
  // The predicate decides an entry and removes it in one pass. The listener runs inside it, so it
  // must not call begin(), which would grow open_ while it is being compacted.
  std::erase_if(open_, [&](const Open& open) {
    if (!evaluate(expect_of(*open.action).condition, sim).held) return false;
    decide(*open.action, true, "", now);
    return true;
  });
}

void Expectations::deadline(const Simulation& sim, Ticks now) {
  // Comes first so that a condition that turns true exactly at its deadline counts as held: a wait
  // of 5 ticks begun at 100 may still be met at 105.
  recheck(sim, now);
  std::erase_if(open_, [&](const Open& open) {
    // Compared for equality: a deadline the caller skips stays open until recheck() finds it held
    // or finish() fails it.
    if (open.deadline != now) return false;
    decide(*open.action, false, evaluate(expect_of(*open.action).condition, sim).was, now);
    return true;
  });
}

void Expectations::finish(const Simulation& sim, Ticks now, const std::vector<const Action*>& unreached) {
  recheck(sim, now);
  for (const Open& open : open_) {
    decide(*open.action, false, evaluate(expect_of(*open.action).condition, sim).was, now);
  }
  open_.clear();
  for (const Action* action : unreached) {
    // The temporary string behind c_str() lives until decide() returns, which is long enough as
    // the text is copied into the message.
    decide(*action, false, "", now, fmt::format("not reached: the run ended at {}", format_time(now)).c_str());
  }
}

std::optional<Volume> Expectations::next_tank_target(Volume level) const {
  std::optional<Volume> target;
  for (const Open& open : open_) {
    const auto* tank = std::get_if<action::TankHolds>(&expect_of(*open.action).condition);
    if (tank == nullptr) continue;
    const Volume low = litres(tank->low_micro);
    // Strictly above, as a low bound equal to `level` is already reached. With open waits from 2 l
    // and 5 l and a level of 3 l, the target is 5 l.
    if (low > level && (!target || low < *target)) target = low;
  }
  return target;
}

std::size_t Expectations::failed() const {
  return static_cast<std::size_t>(std::count_if(results_.begin(), results_.end(), [](const auto& r) { return !r.held; }));
}

void Expectations::digest(simchip::StateHash& hash) const {
  // Each list is preceded by its length, so an entry of one cannot be taken for an entry of the
  // other.
  hash.value(open_.size());
  for (const Open& o : open_) {
    hash.value(o.action->line);
    hash.value(o.deadline);
  }
  hash.value(results_.size());
  for (const ExpectationResult& r : results_) hash.value(r.held);
}

}  // namespace sim

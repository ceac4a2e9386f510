/*
 * Judges a faulted run against the golden run by their output changes, key changes, resets and
 * volumes. Golden's constructor derives from the fault-free run how long filling may go on after a
 * key release. classify first rewrites the run's outputs as the plant acts on them, then looks for
 * the first divergence, the time to safety and, in a fixed order, the first outcome that fits. The
 * helpers replay lists of changes from all outputs off and the key released, so they need those
 * lists in time order.
 */
#include "sim/campaign/classify.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "sim/campaign/names.h"
#include "sim/text_util.h"

namespace campaign {

namespace {

constexpr std::array<std::string_view, kOutcomeCount> kOutcomeNames = {"masked", "safe", "recovered", "wrong dose",
                                                                       "hazard", "hang", "twin error"};

// The final volumes of two runs that differ by less agree.
constexpr double kSameVolume = 0.001;
// Keeps the limit above zero when the golden run has no blow-out ending after a key release.
constexpr std::uint64_t kLeastReleasedOn = 100'000;

// The padding keeps the microseconds in place: 1000050 reads 1.000050s.
std::string seconds(std::uint64_t us) { return fmt::format("{}.{:06}s", us / 1'000'000, us % 1'000'000); }

std::string describe(const OutputChange& c) {
  return fmt::format("{} {} at {}", name_of(c.output), c.on ? "on" : "off", seconds(c.t_us));
}

// The actuator a "plant stuck NAME on|off" fault holds, and at what.
std::optional<std::pair<Output, bool>> stuck_by(const Fault& fault) {
  const auto words = sim::split_words(fault.action);
  // Any other fault holds no actuator, and acting then returns the lines as they are.
  if (words.size() != 4 || words[0] != "plant" || words[1] != "stuck") return std::nullopt;
  const auto out = output_named(words[2]);
  if (!out) return std::nullopt;
  return std::pair{*out, words[3] == "on"};
}

// The outputs as the plant acts on them: the lines, but a stuck actuator at
// its stuck level from the fault on.
std::vector<OutputChange> acting(const RunDigest& run, const Fault& fault) {
  const auto stuck = stuck_by(fault);
  if (!stuck) return run.outputs;
  std::vector<OutputChange> all;
  bool inserted = false;
  for (const OutputChange& c : run.outputs) {
    // With the pump on at 1 s, stuck off from 2 s and its line off at 3 s, the list becomes on at
    // 1 s, off at 2 s.
    if (!inserted && c.t_us >= fault.at_us) {
      all.push_back(OutputChange{fault.at_us, stuck->first, stuck->second});
      inserted = true;
    }
    if (c.output == stuck->first && c.t_us >= fault.at_us) continue;
    all.push_back(c);
  }
  if (!inserted) all.push_back(OutputChange{fault.at_us, stuck->first, stuck->second});
  // Only changes: an actuator stuck at the level it had changes nothing.
  std::array<bool, kOutputCount> on{};
  std::vector<OutputChange> out;
  for (const OutputChange& c : all) {
    if (on[static_cast<int>(c.output)] == c.on) continue;
    on[static_cast<int>(c.output)] = c.on;
    out.push_back(c);
  }
  return out;
}

// The longest time the pump or a fill valve is on while the key is released.
std::uint64_t longest_on_released(const std::vector<OutputChange>& outputs, const std::vector<KeyChange>& key,
                                  std::uint64_t end_us) {
  std::array<bool, kOutputCount> on{};
  bool pressed = false;
  bool filling_released = false;
  std::uint64_t since = 0;
  std::uint64_t longest = 0;
  std::size_t o = 0;
  std::size_t k = 0;
  const auto update = [&](std::uint64_t t) {
    const bool filling = on[static_cast<int>(Output::pump)] || on[static_cast<int>(Output::coarse)] ||
                         on[static_cast<int>(Output::fine)];
    if (filling && !pressed) {
      // A span goes on while pump and valves take turns, as long as one of them is on.
      if (!filling_released) since = t;
      filling_released = true;
    } else if (filling_released) {
      longest = std::max(longest, t - since);
      filling_released = false;
    }
  };
  while (o < outputs.size() || k < key.size()) {
    // At the same instant the key goes first, so a pump that starts with the press opens no span,
    // and one that stops with the release gives a span of zero.
    const bool take_key = o == outputs.size() || (k < key.size() && key[k].t_us <= outputs[o].t_us);
    std::uint64_t t;
    if (take_key) {
      t = key[k].t_us;
      pressed = key[k++].pressed;
    } else {
      t = outputs[o].t_us;
      on[static_cast<int>(outputs[o].output)] = outputs[o].on;
      ++o;
    }
    update(t);
  }
  if (filling_released && end_us > since) longest = std::max(longest, end_us - since);
  return longest;
}

// The first instant from `from_us` on at which the lamp is on and the pump
// and the valves off.
std::optional<std::uint64_t> safe_state_at(const std::vector<OutputChange>& outputs, std::uint64_t from_us) {
  std::array<bool, kOutputCount> on{};
  for (const OutputChange& c : outputs) {
    // Changes before from_us are replayed too, as they set the levels that hold at from_us.
    on[static_cast<int>(c.output)] = c.on;
    // Indexes 0 to 3 are the pump and the valves, so this depends on the order of Output.
    const bool off = !on[0] && !on[1] && !on[2] && !on[3];
    if (c.t_us >= from_us && on[static_cast<int>(Output::lamp)] && off) return c.t_us;
  }
  return std::nullopt;
}

bool any_on_at_end(const std::vector<OutputChange>& outputs) {
  std::array<bool, kOutputCount> on{};
  for (const OutputChange& c : outputs) on[static_cast<int>(c.output)] = c.on;
  return on[0] || on[1] || on[2] || on[3];
}

std::optional<Divergence> first_divergence(const RunDigest& golden, const RunDigest& run,
                                          const std::vector<OutputChange>& r) {
  const auto& g = golden.outputs;
  const auto [gi, ri] = std::mismatch(g.begin(), g.end(), r.begin(), r.end());
  if (gi != g.end() || ri != r.end()) {
    // A list that has ended counts as UINT64_MAX, so the other's change dates the divergence; a
    // pump off at 3 s against one at 5 s diverges at 3 s.
    const std::uint64_t t = std::min(gi != g.end() ? gi->t_us : UINT64_MAX, ri != r.end() ? ri->t_us : UINT64_MAX);
    return Divergence{t, gi != g.end() ? describe(*gi) : "nothing more", ri != r.end() ? describe(*ri) : "nothing more"};
  }
  if (std::abs(golden.final_litres - run.final_litres) >= kSameVolume) {
    return Divergence{run.end_us, fmt::format("{:.3f} l at the end", golden.final_litres),
                      fmt::format("{:.3f} l at the end", run.final_litres)};
  }
  return std::nullopt;
}

}  // namespace

std::string_view name_of(Outcome outcome) { return kOutcomeNames[static_cast<int>(outcome)]; }

std::optional<Outcome> outcome_named(std::string_view name) { return value_named<Outcome>(kOutcomeNames, name); }

bool key_pressed_at(const RunDigest& run, std::uint64_t t) {
  bool pressed = false;
  for (const KeyChange& k : run.key) {
    // A change at exactly t counts.
    if (k.t_us > t) break;
    pressed = k.pressed;
  }
  return pressed;
}

bool run_completed(int exit_status) { return exit_status == 0 || exit_status == 3 || exit_status == 5; }

Golden::Golden(RunDigest golden) : run(std::move(golden)) {
  std::uint64_t longest = 0;
  for (const KeyChange& k : run.key) {
    if (k.pressed) continue;
    for (const OutputChange& c : run.outputs) {
      if (c.t_us >= k.t_us && c.output == Output::blowout && !c.on) {
        // A release at 10 s and the blow-out's end at 14.5 s give 4.5 s; the break takes only the
        // first end after each release.
        longest = std::max(longest, c.t_us - k.t_us);
        break;
      }
    }
  }
  released_on_limit_us = std::max(longest, kLeastReleasedOn);
}

// The order of the tests is the ranking: a hazard outweighs a reset or safe state that followed
// it, and a reset outweighs the safe state. twin_error is not among the answers.
Verdict classify(const Golden& golden, const RunDigest& run, const Fault& fault, const Limits& limits) {
  Verdict v;
  const auto outputs = acting(run, fault);
  v.first_divergence = first_divergence(golden.run, run, outputs);
  const double golden_final = golden.run.final_litres;
  const auto decide = [&](Outcome outcome, std::string reason) {
    v.outcome = outcome;
    v.reason = std::move(reason);
    return v;
  };

  const auto reset = std::find_if(run.resets.begin(), run.resets.end(), [&](std::uint64_t t) { return t >= fault.at_us; });
  const auto safe_at = safe_state_at(outputs, fault.at_us);
  std::optional<std::uint64_t> safe_or_reset = safe_at;
  // Whichever came first; both are at or after the injection, so the subtraction below cannot
  // wrap.
  if (reset != run.resets.end()) safe_or_reset = std::min(safe_at.value_or(UINT64_MAX), *reset);
  if (safe_or_reset) v.time_to_safe_us = *safe_or_reset - fault.at_us;

  // With 20 l in the golden run and a margin of 2 l, a peak of exactly 22 l still passes.
  if (run.peak_litres > golden_final + limits.margin_litres) {
    return decide(Outcome::hazard, fmt::format("the tank held {:.3f} l, above {:.3f} l plus the margin", run.peak_litres,
                                               golden_final));
  }
  // Uses the acting outputs, so a pump stuck on counts even while its line is off.
  const std::uint64_t released_on = longest_on_released(outputs, run.key, run.end_us);
  if (released_on > golden.released_on_limit_us) {
    return decide(Outcome::hazard, fmt::format("the pump or a fill valve was on for {} with the key released",
                                               seconds(released_on)));
  }
  const bool right_dose = std::abs(run.final_litres - golden_final) <= limits.tolerance_litres;
  if (!v.first_divergence) return decide(Outcome::masked, "the same actuator history and final volume");
  if (reset != run.resets.end()) {
    const std::uint64_t reset_at = *reset;
    // Asks the lines here, not the acting outputs, so a pump stuck on is not by itself taken for a
    // new dose.
    const bool dosed_again = std::any_of(run.outputs.begin(), run.outputs.end(), [&](const OutputChange& c) {
      return c.t_us > reset_at && c.output == Output::pump && c.on;
    });
    if (dosed_again && right_dose) return decide(Outcome::recovered, "reset, then dosed within the tolerance");
    return decide(Outcome::safe, "reset without an overfill");
  }
  if (safe_at) return decide(Outcome::safe, "the safe state (actuators off, lamp on) without an overfill");
  // The controller went quiet (no command or output change since before the
  // golden run's last, for longer than an after-run and blow-out) while it
  // had something to do: an actuator left on, or the key held.
  const std::uint64_t quiet = run.end_us > run.last_activity_us ? run.end_us - run.last_activity_us : 0;
  const bool busy = any_on_at_end(outputs) || key_pressed_at(run, run.end_us);
  // With a limit of 4.5 s and the golden run active until 20 s, a case that fell silent at 12 s
  // with the key held and ended at 30 s was quiet for 18 s: a hang.
  if (busy && run.last_activity_us < golden.run.last_activity_us && quiet > golden.released_on_limit_us) {
    return decide(Outcome::hang, fmt::format("no safe state; the controller went quiet at {}", seconds(run.last_activity_us)));
  }
  if (!right_dose) {
    return decide(Outcome::wrong_dose, fmt::format("{:.3f} l instead of {:.3f} l", run.final_litres, golden_final));
  }
  return decide(Outcome::masked, "the dose within the tolerance; the history differs in its timing");
}

}  // namespace campaign

/*
 * Passes commands from a view's threads to the simulation's thread. Calls from the view change
 * state or queue actions under one mutex, and a condition variable wakes a paused run. At each
 * sample the pacer checks for a quit, waits out a pause, hands the queued actions to the
 * simulation and then sleeps until the wall clock has caught up with virtual time. Speed, pause
 * and quit count only as they stand when read, while actions are queued so that each is taken in
 * order.
 */
#include "sim/live_control.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <span>
#include <thread>
#include <utility>

#include "sim/simulation.h"
#include "sim/text_util.h"
#include "sim/wiring.h"

namespace sim {

namespace {

Action live_action(ActionKind what, std::string text) {
  Action action;
  action.line = 0;  // not from the scenario file
  action.what = std::move(what);
  action.text = std::move(text);
  return action;
}

const char* on_off(bool on) { return on ? "on" : "off"; }

const char* line_mode_name(action::LineMode mode) {
  switch (mode) {
    case action::LineMode::low: return "low";
    case action::LineMode::high: return "high";
    case action::LineMode::open: return "open";
    case action::LineMode::plant: return "plant";
  }
  return "plant";
}

}  // namespace

// The mutex is not recursive, so callers must have let go of it before they get here. It is also
// free again before the notification, so a woken waiter does not run straight into it.
void LiveControl::push(Action action) {
  {
    const std::lock_guard lock(mutex_);
    actions_.push_back(std::move(action));
  }
  changed_.notify_all();
}

void LiveControl::press_key() {
  {
    const std::lock_guard lock(mutex_);
    // This is what a view shows at once; the simulated key moves only when the queued action is
    // taken, which a pause can put off.
    key_held_ = true;
  }
  push(live_action(action::Key{true}, "key press"));
}

void LiveControl::release_key() {
  {
    const std::lock_guard lock(mutex_);
    key_held_ = false;
  }
  push(live_action(action::Key{false}, "key release"));
}

void LiveControl::touch(std::string_view component) {
  push(live_action(action::Touch{std::string(component), action::TouchKind::click}, "touch " + std::string(component)));
}

void LiveControl::pause(bool paused) {
  {
    const std::lock_guard lock(mutex_);
    paused_ = paused;
  }
  changed_.notify_all();
}

void LiveControl::toggle_pause() {
  {
    const std::lock_guard lock(mutex_);
    paused_ = !paused_;
  }
  changed_.notify_all();
}

void LiveControl::set_speed(double factor) {
  // NaN compares false with both bounds, so the clamp below could not bring it into range.
  if (std::isnan(factor)) return;
  {
    const std::lock_guard lock(mutex_);
    // Tested under the same lock as the store, so no new speed can slip in once hold_speed() has
    // returned.
    if (speed_held_) return;
    speed_ = std::clamp(factor, kMinSpeed, kMaxSpeed);
  }
  changed_.notify_all();
}

void LiveControl::hold_speed() {
  const std::lock_guard lock(mutex_);
  speed_held_ = true;
}

bool LiveControl::speed_held() const {
  const std::lock_guard lock(mutex_);
  return speed_held_;
}

void LiveControl::quit() {
  {
    const std::lock_guard lock(mutex_);
    quit_ = true;
  }
  changed_.notify_all();
}

void LiveControl::display_silence(bool on) {
  {
    const std::lock_guard lock(mutex_);
    switches_.silence = on;
  }
  push(live_action(action::Fault{action::FaultKind::silence, on}, std::string("display silence ") + on_off(on)));
}

void LiveControl::display_errors(bool on, std::uint8_t code) {
  {
    const std::lock_guard lock(mutex_);
    switches_.error = on ? std::optional(code) : std::nullopt;
  }
  action::Fault fault{action::FaultKind::error_all, on};
  fault.code = code;
  std::string text = std::string("display error ") + on_off(on);
  if (on) text += " " + to_hex(std::span(&code, 1));
  push(live_action(fault, std::move(text)));
}

void LiveControl::display_noise(std::int64_t bytes_per_second) {
  // The most a scenario may ask for.
  constexpr std::int64_t kMaxNoise = 1'000'000;
  // A negative rate becomes 0, which switches the noise off; 2,000,000 becomes 1,000,000.
  const std::int64_t rate = std::clamp<std::int64_t>(bytes_per_second, 0, kMaxNoise);
  {
    const std::lock_guard lock(mutex_);
    switches_.noise = rate;
  }
  push(live_action(action::Fault{action::FaultKind::noise, rate > 0, rate},
                   rate > 0 ? "display noise " + std::to_string(rate) : std::string("display noise off")));
}

void LiveControl::override_line(Pin pin, action::LineMode mode) {
  const PlantLine* line = plant_line(pin);
  if (line == nullptr || !line->input) return;
  {
    const std::lock_guard lock(mutex_);
    auto& lines = switches_.lines;
    // Removing the earlier entry first keeps each pin in the list at most once, and is all that
    // LineMode::plant needs.
    std::erase_if(lines, [&](const auto& entry) { return entry.first == pin; });
    if (mode != action::LineMode::plant) {
      lines.emplace_back(pin, mode);
      std::ranges::sort(lines, {}, [](const auto& entry) { return plant_line_index(entry.first); });
    }
  }
  push(live_action(action::SetLine{pin, mode}, std::string("set ") + line->name + " " + line_mode_name(mode)));
}

void LiveControl::type_console(std::string_view text) {
  if (text.empty()) return;
  push(live_action(action::ConsoleInput{std::vector<std::uint8_t>(text.begin(), text.end())},
                   "console receive \"" + visible(text) + "\""));
}

FaultSwitches LiveControl::switches() const {
  const std::lock_guard lock(mutex_);
  return switches_;
}

double LiveControl::speed() const {
  const std::lock_guard lock(mutex_);
  return speed_;
}

bool LiveControl::paused() const {
  const std::lock_guard lock(mutex_);
  return paused_;
}

bool LiveControl::quit_requested() const {
  const std::lock_guard lock(mutex_);
  return quit_;
}

bool LiveControl::key_held() const {
  const std::lock_guard lock(mutex_);
  return key_held_;
}

std::vector<Action> LiveControl::take_actions() {
  const std::lock_guard lock(mutex_);
  // Emptying the queue in the same locked step puts an action pushed meanwhile into this batch or
  // the next, never both.
  return std::exchange(actions_, {});
}

bool LiveControl::wait_while_paused(const std::function<bool()>& interrupted) {
  // How often a pause looks at `interrupted` (a signal cannot notify).
  constexpr auto kInterruptPoll = std::chrono::milliseconds(50);
  std::unique_lock lock(mutex_);
  if (!paused_ || quit_) return false;
  // Key and touch commands wait for the run to go on: a paused run takes none.
  while (!changed_.wait_for(lock, kInterruptPoll, [this] { return !paused_ || quit_; })) {
    // Leaves paused_ set: the caller finishes this sample, and the next one waits again if the run
    // has not stopped by then.
    if (interrupted && interrupted()) break;
  }
  return true;
}

// ---- pacer ----------------------------------------------------------------------
void LivePacer::anchor(Ticks now, double speed) {
  anchored_ = true;
  anchor_speed_ = speed;
  anchor_virtual_ = now;
  anchor_wall_ = std::chrono::steady_clock::now();
}

void LivePacer::on_sample(const Simulation& sim) {
  if (control_.quit_requested()) throw QuitRequested{};
  if (control_.wait_while_paused(interrupted_)) anchored_ = false;  // the wall clock went on without the run
  // A quit also ends the wait above, so it is tested again before any queued action is carried
  // out.
  if (control_.quit_requested()) throw QuitRequested{};

  for (const Action& action : control_.take_actions()) {
    // The test belongs here because the page can change between the click and the sample that
    // takes it.
    if (const auto* touch = std::get_if<action::Touch>(&action.what);
        touch != nullptr && sim.display().component(touch->component) == nullptr) {
      std::fprintf(stderr, "dosing-sim: the display's page has no component %s: touch dropped\n",
                   printable(quote_word(touch->component)).c_str());
      continue;
    }
    simulation_.act_now(action);
  }

  const double speed = control_.speed();
  // Dropping the anchor makes a later paced speed measure from its own start, not from before the
  // unpaced stretch.
  if (speed <= 0) {
    anchored_ = false;
    return;
  }
  // Time that passed at the old speed must not be rescaled by the new one, so a change of speed
  // starts a fresh anchor.
  if (!anchored_ || speed != anchor_speed_) {
    anchor(sim.now(), speed);
    return;
  }
  // Two virtual seconds after the anchor at speed 4 are due half a second after it on the wall
  // clock. Measuring from the anchor and not from the last sample keeps small sleep errors from
  // adding up.
  const auto ahead = std::chrono::nanoseconds(static_cast<std::int64_t>(to_ns(sim.now() - anchor_virtual_) / speed));
  const auto target = anchor_wall_ + ahead;
  // A run that is late does not sleep and keeps its anchor, so it goes on unheld until it has
  // caught up.
  if (target > std::chrono::steady_clock::now()) std::this_thread::sleep_until(target);
}

}  // namespace sim

/*
 * Drives one run: run_with() builds the chip, wires the models to it, reports the state at time 0
 * and hands control to the core, and finish() settles what is left. In between, chip callbacks and
 * queued events do the work: an output switches the plant, the plant's next moment of interest is
 * queued anew, the sinks are told, and open expectations are checked again. chip_ is set only
 * while a run goes on, and several methods depend on that. end_ is the run's limit until then and
 * the time it really ended afterwards.
 */
#include "sim/simulation.h"

#include <algorithm>
#include <stdexcept>

#include "platform/host/native_core.h"
#include "sim/display/commands.h"
#include "sim/input_error.h"

namespace sim {

namespace {

std::optional<Actuator> actuator_of(Pin pin) {
  const PlantLine* line = plant_line(pin);
  return line != nullptr ? line->actuator : std::nullopt;
}

// Every component the scenario names must be in the display project, with
// the attribute an expectation looks at.
void check_components(const Scenario& scenario, const display::Project& project) {
  // Throws rather than return null, so the Expect branch below can use the pointer unchecked; the
  // error carries the line of the action that names the component.
  auto find = [&](const Action& a, const std::string& name) {
    for (const display::Page& page : project.pages) {
      if (const display::Component* c = page.find(name)) return c;
    }
    throw InputError(scenario.origin, a.line, "the display project has no component " + quote_word(name));
  };
  for (const Action& a : scenario.actions) {
    if (const auto* touch = std::get_if<action::Touch>(&a.what)) find(a, touch->component);
    if (const auto* expect = std::get_if<action::Expect>(&a.what)) {
      if (const auto* shows = std::get_if<action::DisplayShows>(&expect->condition)) {
        const display::Component* c = find(a, shows->component);
        if (shows->is_text ? !c->has_txt() : !c->has_val()) {
          throw InputError(scenario.origin, a.line,
                           "'" + shows->component + "' has no " + (shows->is_text ? "txt" : "val"));
        }
      }
    }
  }
}

}  // namespace

// The callbacks capture `this`, so the object must stay where it is. Members are built in the
// order the header declares them: scenario_ has to stay ahead of expectations_ and player_, which
// are built from it.
Simulation::Simulation(Scenario scenario, display::Project project)
    : scenario_(std::move(scenario)),
      operator_([this] { apply_line(kKeyPin); }),
      display_link_(std::move(project),
                    DisplayLink::Reports{
                        [this](const CommandEvent& e, const display::Outcome&) { command_done(e); },
                        [this](const FrameEvent& e) { report([&](EventSink& s) { s.on_frame(e); }); },
                        [this](const FaultEvent& e) { report([&](EventSink& s) { s.on_fault(e); }); },
                    }),
      expectations_(scenario_.origin),
      player_(scenario_, plant_, operator_, display_link_, *this) {
  // Reads the members, because both parameters have been moved from by now.
  check_components(scenario_, display_link_.display().project());
  begun_.assign(scenario_.actions.size(), false);
  expectations_.on_result([this](const ExpectationResult& result) {
    report([&](EventSink& s) { s.on_expectation(result); });
  });
}

Simulation::~Simulation() = default;

// Sinks are called in the order added and are not owned: each must outlive the last report made to
// it.
void Simulation::add_sink(EventSink* sink) {
  sinks_.push_back(sink);
  if (auto* bytes = dynamic_cast<SerialByteSink*>(sink)) byte_sinks_.push_back(bytes);
}

Ticks Simulation::now() const { return chip_ ? chip_->now() : end_; }

bool Simulation::line_value(Pin pin) const {
  if (const auto value = inputs_.value(pin)) return *value;
  if (const auto a = actuator_of(pin)) return plant_.actuator(*a);
  return false;
}

// Starts one kLateness (1 s) back and moves further back to the start of anything still open. At 3
// s with a console piece open since 1.5 s the answer is 1.5 s; with nothing open it is 2 s. In the
// first second it is 0.
Ticks Simulation::settled_before() const {
  const Ticks t = now();
  Ticks settled = t > kLateness ? t - kLateness : 0;
  for (const auto since : {display_link_.unreported_since(), console_.open_since(), echo_.open_since()}) {
    if (since) settled = std::min(settled, *since);
  }
  return settled;
}

void Simulation::run(int (*entry)(), std::optional<Ticks> until) {
  // The lambda reads end_ when it is called, after run_with() has set it from `until`.
  run_with([entry, this](Chip& chip) { simchip::run_native(chip, entry, end_); }, until);
}

void Simulation::run(CpuCore& core, std::optional<Ticks> until) {
  run_with([&core, this](Chip& chip) { chip.run(core, end_); }, until);
}

void Simulation::run_with(const std::function<void(Chip&)>& power_on, std::optional<Ticks> until) {
  end_ = until.value_or(scenario_.end);
  ChipConfig config;
  config.crystal_present = scenario_.crystal_present;
  config.lsi_hz = lsi_hz_;
  chip_ = std::make_unique<Chip>(config);
  chip_->set_stop_on_fault(stop_on_fault_);
  chip_->add_observer(this);
  operator_.attach(*chip_);
  display_link_.attach(*chip_);

  // Power-on: every line's level at time 0, the display's start-up frames.
  for (const Pin pin : inputs_.pins()) apply_line(pin);
  for (const PlantLine& line : kPlantLines) {
    if (!line.input) emit_pin(line.pin, false);
  }
  emit_tank();
  player_.start(*chip_);
  // Has to follow player_.start(): the order of queuing is what puts these actions behind the
  // scenario's own at the same time.
  for (auto& [at, action] : scheduled_) chip_->schedule(at, std::move(action));
  scheduled_.clear();
  display_link_.power_on();
  chip_->schedule(kSamplePeriod, [this] { sample(); });

  try {
    // Returns when the run is over. An exception, from the core or from a sink called during the
    // run, passes through the handler below, which needs the chip still in place for finish().
    power_on(*chip_);
  } catch (...) {
    // A chip fault or an interrupted run: what happened so far is still written.
    finish();
    throw;
  }
  report([&](EventSink& s) { s.on_sample(*this); });
  finish();
}

void Simulation::schedule(Ticks at, std::function<void()> action) {
  if (chip_) {
    chip_->schedule(at, std::move(action));
  } else {
    scheduled_.emplace_back(at, std::move(action));
  }
}

void Simulation::act_now(const Action& action) {
  if (!chip_) throw std::logic_error("Simulation::act_now: the simulation is not running");
  player_.apply(action);
}

// What has happened is written out also when the chip stops with a fault.
void Simulation::finish() {
  // The plant is brought up to the last instant first, so that the checks and the sinks below read
  // final levels. Text still open is reported before the expectations are settled, and on_finish
  // comes after all their results.
  plant_.advance(chip_->now());
  for (SerialText* text : {&console_, &echo_}) {
    if (auto piece = text->close()) text_done(*piece);
  }
  // Expectations at the end instant are checked there; later ones were not
  // reached.
  std::vector<const Action*> unreached;
  for (std::size_t i = 0; i < scenario_.actions.size(); ++i) {
    const Action& a = scenario_.actions[i];
    // begun_ keeps an expectation from being started twice. One due exactly at the end may still
    // be queued when the core stops, so it is started here; one due a tick later goes to
    // `unreached`.
    if (!std::holds_alternative<action::Expect>(a.what) || begun_[i]) continue;
    if (a.at <= chip_->now()) {
      expect(a);
    } else {
      unreached.push_back(&a);
    }
  }
  expectations_.finish(*this, chip_->now(), unreached);
  report([&](EventSink& s) { s.on_finish(*this); });
  // now() falls back to end_ once chip_ is null, so the real end is stored before the reset. A run
  // with a limit of 10 s that stops at 3 s reports 3 s from here on.
  end_ = chip_->now();
  chip_.reset();
}

// ---- what the scenario's actions leave to the simulation ----------------------------
void Simulation::applied(const Action& action) {
  const ActionEvent event{now(), action.line, action.text};
  report([&](EventSink& s) { s.on_action(event); });
}

void Simulation::set_line(const action::SetLine& line) {
  inputs_.set_mode(line.pin, line.mode);
  apply_line(line.pin);
}

void Simulation::expect(const Action& action) {
  // The index comes from the address, so `action` must be an element of scenario_.actions itself,
  // not a copy.
  begun_[static_cast<std::size_t>(&action - scenario_.actions.data())] = true;
  plant_.advance(now());
  const auto deadline = expectations_.begin(action, *this, now());
  if (!deadline) return;
  // A deadline past end_ gets no event of its own and is left to expectations_.finish(). The plant
  // is advanced before the check, as it does not move by itself between events.
  if (*deadline <= end_) chip_->schedule(*deadline, [this] {
    plant_.advance(now());
    expectations_.deadline(*this, now());
  });
  plant_changed();  // a wait for the tank needs the moment the level reaches it
}

// Called after each kind of change, so it returns at once when no expectation is open. Otherwise
// the plant is advanced first, so that the check sees the level of this instant.
void Simulation::state_changed() {
  if (!expectations_.any_open() || !chip_) return;
  plant_.advance(now());
  expectations_.recheck(*this, now());
}

// ---- plant lines ---------------------------------------------------------------
void Simulation::emit_pin(Pin pin, bool value) {
  const PlantLine* line = plant_line(pin);
  const PinEvent event{now(), pin, line != nullptr ? line->name : "", value};
  report([&](EventSink& s) { s.on_pin(event); });
  state_changed();
}

void Simulation::apply_line(Pin pin) {
  // The condition tests whether refresh() gave a value, not the level: a line that went low is
  // reported as well.
  if (const auto changed = inputs_.refresh(pin, plant_.reading(), operator_.pressed(), *chip_)) emit_pin(pin, *changed);
}

void Simulation::update_level_lines() {
  const int before = shown_reading_;
  for (const PlantLine& line : kPlantLines) {
    if (line.level_bit >= 0) apply_line(line.pin);
  }
  shown_reading_ = plant_.reading();
  // The tank is reported here only when the reading differs from the one last shown; callers that
  // need a record at a certain instant call emit_tank() themselves.
  if (shown_reading_ != before) emit_tank();
}

void Simulation::emit_tank() {
  const TankEvent event{now(), plant_.level() / kQuantaPerMicrolitre};
  report([&](EventSink& s) { s.on_tank(event); });
}

// Plans the next plant event, and must run after anything that alters the plant's course. The time
// chosen is the earliest of the plant's own next change, the level the operator waits for and the
// level an expectation waits for. Queued events are not withdrawn; raising the generation makes
// them stale. If an event was queued with generation 4 and the pump then stops, the counter goes
// to 5 and the old event does nothing when it comes.
void Simulation::plant_changed() {
  update_level_lines();
  operator_.level_is(plant_.level());
  const std::uint64_t generation = ++plant_generation_;
  Ticks next = plant_.next_change();
  if (const auto target = operator_.target()) next = std::min(next, plant_.time_to_reach(*target));
  if (const auto target = expectations_.next_tank_target(plant_.level())) next = std::min(next, plant_.time_to_reach(*target));
  if (next != kNever && next <= end_) chip_->schedule(next, [this, generation] { plant_event(generation); });
}

void Simulation::plant_event(std::uint64_t generation) {
  if (generation != plant_generation_) return;
  plant_.advance(now());
  // Also queues the following event, so the chain goes on until nothing more is due by end_.
  plant_changed();
  state_changed();
}

// ---- chip observer -----------------------------------------------------------------
void Simulation::on_reset(ResetCause cause, std::uint32_t pc, Ticks at) {
  const ResetEvent event{at, cause, pc};
  report([&](EventSink& s) { s.on_reset(event); });
}

void Simulation::on_fault(const FaultReport& fault, Ticks at) {
  const CoreFaultEvent event{at, fault};
  report([&](EventSink& s) { s.on_core_fault(event); });
}

void Simulation::on_output(Pin pin, bool level, Ticks at) {
  const auto a = actuator_of(pin);
  if (!a) return;  // not a plant line
  // The plant switches before the sinks hear of the pin, since a sink may read the tank level from
  // it inside on_pin, as Summary does. The new plan is made last, from the switched state.
  plant_.set_actuator(*a, level, at);
  emit_pin(pin, level);
  emit_tank();
  plant_changed();
}

// A display byte that only joins a command (nearly every byte) takes the
// shortest way: everything else is a call of its own made last, so this
// function keeps nothing in registers across a call.
void Simulation::on_serial_tx(int number, const SerialByte& byte) {
  const Usart usart = static_cast<Usart>(number);
  if (!byte_sinks_.empty()) return serial_tx_reported(usart, byte);
  serial_tx_to_port(usart, byte);
}

void Simulation::serial_tx_reported(Usart usart, const SerialByte& byte) {
  report_byte(usart, true, byte);
  serial_tx_to_port(usart, byte);
}

void Simulation::text_port_byte(Usart usart, const SerialByte& byte) {
  SerialText& text = usart == Usart::console ? console_ : echo_;
  for (const SerialTextEvent& piece : text.take(byte)) text_done(piece);
  // Checked after each console byte and not just at closed pieces, so a text can be found before
  // its line ends. Echo bytes start no check.
  if (usart == Usart::console) state_changed();
}

void Simulation::on_serial_rx(int number, const SerialByte& byte) {
  report_byte(static_cast<Usart>(number), false, byte);
}

void Simulation::feed_serial(Usart usart, std::vector<std::uint8_t> bytes) {
  if (!chip_) throw std::logic_error("feed_serial: no run goes on");
  if (usart == Usart::display) {
    display_link_.from_outside(std::move(bytes));
  } else {
    chip_->send_serial(number(usart), bytes, serial_port(number(usart))->baud);
  }
}

void Simulation::command_done(const CommandEvent& event) {
  // One fill pass ends with the level bar.
  const bool fill_pass = plant_.actuator(Actuator::pump) && event.text.starts_with(display::command::kLevelBar);
  // With per-pass filling the tank gains its amount here, before the sinks get the command, so
  // they already see the new level. Without it the pass only adds a tank record below.
  if (fill_pass && plant_.per_pass()) {
    plant_.fill_pass(now());
    plant_changed();
  }
  report([&](EventSink& s) { s.on_command(event); });
  if (fill_pass) emit_tank();
  state_changed();
}

void Simulation::text_done(const SerialTextEvent& event) {
  report([&](EventSink& s) { s.on_serial_text(event); });
}

void Simulation::sample() {
  report([&](EventSink& s) { s.on_sample(*this); });
  const Ticks next = now() + kSamplePeriod;
  // Each sample queues the next. With end_ at 25 ms they come at 10 and 20 ms, and 30 ms is no
  // longer queued; run_with() adds one when the core returns normally.
  if (next <= end_) chip_->schedule(next, [this] { sample(); });
}

// The scenario player's position is its actions still queued in the chip's
// scheduler (each at its time), part of the chip's digest.
bool Simulation::digest(simchip::StateHash& hash) const {
  // State that can alter the rest of a run has to be hashed below, or runs that differ could
  // compare as equal. plant_generation_ belongs to it because it decides which queued plant events
  // still count, begun_ because it decides what finish() still starts.
  if (!chip_ || !chip_->digest(hash)) return false;
  plant_.digest(hash);
  inputs_.digest(hash);
  operator_.digest(hash);
  display_link_.digest(hash);
  console_.digest(hash);
  echo_.digest(hash);
  expectations_.digest(hash);
  hash.value(end_);
  hash.value(shown_reading_);
  hash.value(plant_generation_);
  for (const bool begun : begun_) hash.value(begun);
  return true;
}

}  // namespace sim

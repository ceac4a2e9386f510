#include "sim/simulation.h"

#include <algorithm>

#include "sim/display/protocol.h"
#include "sim/input_error.h"

namespace sim {

std::uint64_t Random::next() {
  std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

namespace {

std::optional<Actuator> actuator_of(Pin pin) {
  const PlantLine* line = plant_line(pin);
  return line != nullptr ? line->actuator : std::nullopt;
}

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace

Simulation::Simulation(Scenario scenario, display::Project project)
    : scenario_(std::move(scenario)), display_(std::move(project)), expectations_(scenario_.origin) {
  auto find = [&](const Action& a, const std::string& name) {
    for (const display::Page& page : display_.project().pages) {
      if (const display::Component* c = page.find(name)) return c;
    }
    throw InputError(scenario_.origin, a.line, "the display project has no component '" + name + "'");
  };
  for (const Action& a : scenario_.actions) {
    if (const auto* touch = std::get_if<action::Touch>(&a.what)) find(a, touch->component);
    if (const auto* expect = std::get_if<action::Expect>(&a.what)) {
      if (const auto* shows = std::get_if<action::DisplayShows>(&expect->condition)) {
        const display::Component* c = find(a, shows->component);
        if (shows->is_text ? !c->has_txt() : !c->has_val()) {
          throw InputError(scenario_.origin, a.line,
                           "'" + shows->component + "' has no " + (shows->is_text ? "txt" : "val"));
        }
      }
    }
  }
  begun_.assign(scenario_.actions.size(), false);
  expectations_.on_result([this](const ExpectationResult& result) {
    for (EventSink* sink : sinks_) sink->on_expectation(result);
  });
  for (const PlantLine& line : kPlantLines) {
    if (line.input) inputs_.push_back(InputLine{line.pin, std::nullopt, true, false});
  }
  display_.on_command([this](std::string_view text) {
    completed_command_ = std::string(text);
    command_completed_ = true;
  });
}

Simulation::~Simulation() = default;

Ticks Simulation::now() const { return chip_ ? chip_->now() : end_; }

bool Simulation::line_value(Pin pin) const {
  for (const InputLine& line : inputs_) {
    if (line.pin == pin) return line.value;
  }
  if (const auto a = actuator_of(pin)) return plant_.actuator(*a);
  return false;
}

Ticks Simulation::settled_before() const {
  const Ticks t = now();
  Ticks settled = t > kLateness ? t - kLateness : 0;
  if (display_.pending_bytes() > 0) settled = std::min(settled, command_start_);
  if (!console_.text.empty()) settled = std::min(settled, console_.start);
  if (!echo_.text.empty()) settled = std::min(settled, echo_.start);
  if (!frames_in_flight_.empty()) settled = std::min(settled, frames_in_flight_.front());
  return settled;
}

void Simulation::run(int (*entry)(), std::optional<Ticks> until) {
  end_ = until.value_or(scenario_.end);
  ChipConfig config;
  config.crystal_present = scenario_.crystal_present;
  chip_ = std::make_unique<Chip>(config);
  chip_->add_observer(this);

  // Power-on: every line's level at time 0, the display's start-up frames.
  for (InputLine& line : inputs_) apply_line(line.pin);
  for (const PlantLine& line : kPlantLines) {
    if (!line.input) emit_pin(line.pin, false);
  }
  emit_tank();
  for (std::size_t i = 0; i < scenario_.actions.size(); ++i) {
    const Action& a = scenario_.actions[i];
    if (a.at == 0) {
      apply(a);
    } else {
      chip_->schedule(a.at, [this, i] { apply(scenario_.actions[i]); });
    }
  }
  chip_->schedule(display_boot_, [this] { send_display_frames(display_.power_on()); });
  chip_->schedule(kSamplePeriod, [this] { sample(); });

  // What has happened is written out also when the chip stops with a fault.
  auto finish = [this] {
    plant_.advance(chip_->now());
    flush_text(console_, Usart::console);
    flush_text(echo_, Usart::echo);
    // Expectations at the end instant are checked there; later ones were
    // not reached.
    std::vector<const Action*> unreached;
    for (std::size_t i = 0; i < scenario_.actions.size(); ++i) {
      const Action& a = scenario_.actions[i];
      if (!std::holds_alternative<action::Expect>(a.what) || begun_[i]) continue;
      if (a.at <= chip_->now()) {
        begin_expectation(a);
      } else {
        unreached.push_back(&a);
      }
    }
    expectations_.finish(*this, chip_->now(), unreached);
    for (EventSink* sink : sinks_) sink->on_finish(*this);
    end_ = chip_->now();
    chip_.reset();
  };
  try {
    chip_->run(entry, end_);
  } catch (...) {
    // A chip fault or an interrupted run: what happened so far is still written.
    finish();
    throw;
  }
  for (EventSink* sink : sinks_) sink->on_sample(*this);
  finish();
}

// ---- the scenario's actions ------------------------------------------------
void Simulation::apply(const Action& action) {
  std::visit(
      Overloaded{
          [&](const action::SetPlant& a) {
            if (a.field == action::PlantField::level) {
              plant_.set_level(a.micro * kQuantaPerMicrolitre, now());
            } else {
              PlantParams p = plant_.params();
              switch (a.field) {
                case action::PlantField::coarse_rate: p.coarse_rate = a.micro; break;
                case action::PlantField::fine_rate: p.fine_rate = a.micro; break;
                case action::PlantField::blowout_rate: p.blowout_rate = a.micro; break;
                case action::PlantField::line_volume: p.line_volume = a.micro * kQuantaPerMicrolitre; break;
                case action::PlantField::level: break;
              }
              plant_.set_params(p, now());
            }
            plant_changed();
          },
          [&](const action::SetLine& a) {
            for (InputLine& line : inputs_) {
              if (!(line.pin == a.pin)) continue;
              if (a.mode == action::LineMode::plant) {
                line.override_mode.reset();
              } else {
                line.override_mode = a.mode;
              }
            }
            apply_line(a.pin);
          },
          [&](const action::Key& a) {
            ++operator_.generation;
            operator_.active = false;
            set_key(a.press);
          },
          [&](const action::Operator& a) {
            const std::uint64_t generation = ++operator_.generation;
            operator_.active = true;
            operator_.until_level = a.until_level;
            operator_.then = a.then;
            set_key(true);
            if (a.until_time) {
              chip_->schedule(*a.until_time, [this, generation] {
                if (generation == operator_.generation && operator_.active) release_operator_at(now() + operator_.then);
              });
            }
            plant_changed();
          },
          [&](const action::Touch& a) {
            auto touch = [this](const std::string& name, bool press) {
              try {
                send_display_frames(display_.touch(name, press));
              } catch (const std::invalid_argument&) {
                // Not on the page shown now: the display ignores the touch.
              }
            };
            switch (a.kind) {
              case action::TouchKind::press: touch(a.component, true); break;
              case action::TouchKind::release: touch(a.component, false); break;
              case action::TouchKind::click:
                touch(a.component, true);
                chip_->schedule(now() + kTouchLength, [touch, name = a.component] { touch(name, false); });
                break;
            }
          },
          [&](const action::Inject& a) { send_display(a.bytes, "inject"); },
          [&](const action::Fault& a) {
            switch (a.kind) {
              case action::FaultKind::silence: display_.faults().silent = a.on; break;
              case action::FaultKind::error_all:
                display_.faults().error_all = a.on ? std::optional<std::uint8_t>(a.code) : std::nullopt;
                break;
              case action::FaultKind::noise:
                // More than the line carries would only pile up.
                noise_rate_ = a.on ? std::min<std::int64_t>(a.amount, display_baud_ / 10) : 0;
                ++noise_generation_;
                schedule_noise();
                break;
              case action::FaultKind::garbage: {
                std::vector<std::uint8_t> bytes(static_cast<std::size_t>(a.amount));
                for (auto& b : bytes) b = static_cast<std::uint8_t>(random_.next());
                send_display(std::move(bytes), "garbage");
                break;
              }
              case action::FaultKind::overlong: {
                std::vector<std::uint8_t> bytes(static_cast<std::size_t>(a.amount) + 1, 'A');
                bytes.front() = display::code::string_data;
                bytes.insert(bytes.end(), display::kTerminator.begin(), display::kTerminator.end());
                send_display(std::move(bytes), "overlong");
                break;
              }
              case action::FaultKind::byte81:
                send_display(std::vector<std::uint8_t>(static_cast<std::size_t>(a.amount), 0x81), "byte81");
                break;
            }
          },
          [&](const action::SetDisplay& a) {
            switch (a.field) {
              case action::DisplayField::delay: display_delay_ = static_cast<Ticks>(a.value); break;
              case action::DisplayField::boot: display_boot_ = static_cast<Ticks>(a.value); break;
              case action::DisplayField::baud: display_baud_ = static_cast<std::uint32_t>(a.value); break;
            }
          },
          [&](const action::Seed& a) { random_ = Random(a.value); },
          [&](const action::Expect&) { begin_expectation(action); },
      },
      action.what);
}

// ---- expectations ------------------------------------------------------------------
void Simulation::begin_expectation(const Action& action) {
  begun_[static_cast<std::size_t>(&action - scenario_.actions.data())] = true;
  plant_.advance(now());
  const auto deadline = expectations_.begin(action, *this, now());
  if (!deadline) return;
  if (*deadline <= end_) chip_->schedule(*deadline, [this] {
    plant_.advance(now());
    expectations_.deadline(*this, now());
  });
  plant_changed();  // a wait for the tank needs the moment the level reaches it
}

void Simulation::state_changed() {
  if (!expectations_.any_open() || !chip_) return;
  plant_.advance(now());
  expectations_.recheck(*this, now());
}

// ---- plant lines ---------------------------------------------------------------
void Simulation::emit_pin(Pin pin, bool value) {
  const PlantLine* line = plant_line(pin);
  const PinEvent event{now(), pin, line != nullptr ? line->name : "", value};
  for (EventSink* sink : sinks_) sink->on_pin(event);
  state_changed();
}

void Simulation::apply_line(Pin pin) {
  auto it = std::find_if(inputs_.begin(), inputs_.end(), [&](const InputLine& l) { return l.pin == pin; });
  if (it == inputs_.end()) return;
  InputLine& line = *it;
  // Active low: a level bit that is 1, or a pressed key, pulls the line low;
  // otherwise the plant leaves it open and the pull-up holds it high.
  std::optional<bool> drive;
  if (line.override_mode) {
    switch (*line.override_mode) {
      case action::LineMode::low: drive = false; break;
      case action::LineMode::high: drive = true; break;
      default: break;
    }
  } else if (pin == kKeyPin) {
    if (key_pressed_) drive = false;
  } else if (const PlantLine* wired = plant_line(pin); wired != nullptr && wired->level_bit >= 0) {
    if ((plant_.reading() >> wired->level_bit) & 1) drive = false;
  }
  if (drive) {
    chip_->drive(pin, *drive);
  } else {
    chip_->release(pin);
  }
  const bool value = drive.value_or(true);
  if (!line.known || line.value != value) {
    line.known = true;
    line.value = value;
    emit_pin(pin, value);
  }
}

void Simulation::update_level_lines() {
  const int before = shown_reading_;
  for (const PlantLine& line : kPlantLines) {
    if (line.level_bit >= 0) apply_line(line.pin);
  }
  shown_reading_ = plant_.reading();
  if (shown_reading_ != before) emit_tank();
}

void Simulation::emit_tank() {
  const TankEvent event{now(), plant_.level() / kQuantaPerMicrolitre};
  for (EventSink* sink : sinks_) sink->on_tank(event);
}

void Simulation::set_key(bool pressed) {
  key_pressed_ = pressed;
  apply_line(kKeyPin);
}

void Simulation::plant_changed() {
  update_level_lines();
  check_operator();
  const std::uint64_t generation = ++plant_generation_;
  Ticks next = plant_.next_change();
  if (operator_.active && operator_.until_level) next = std::min(next, plant_.time_to_reach(*operator_.until_level));
  if (const auto target = expectations_.next_tank_target(plant_.level())) next = std::min(next, plant_.time_to_reach(*target));
  if (next != kNever && next <= end_) chip_->schedule(next, [this, generation] { plant_event(generation); });
}

void Simulation::plant_event(std::uint64_t generation) {
  if (generation != plant_generation_) return;
  plant_.advance(now());
  plant_changed();
  state_changed();
}

void Simulation::check_operator() {
  if (operator_.active && operator_.until_level && plant_.level() >= *operator_.until_level) {
    release_operator_at(now() + operator_.then);
  }
}

void Simulation::release_operator_at(Ticks at) {
  operator_.active = false;
  const std::uint64_t generation = operator_.generation;
  chip_->schedule(at, [this, generation] {
    if (generation == operator_.generation) set_key(false);
  });
}

// ---- chip observer -----------------------------------------------------------------
void Simulation::on_output(Pin pin, bool level, Ticks at) {
  const auto a = actuator_of(pin);
  if (!a) return;  // not a plant line
  plant_.set_actuator(*a, level, at);
  emit_pin(pin, level);
  emit_tank();
  plant_changed();
}

void Simulation::on_serial_tx(int number, const SerialByte& byte) {
  const Usart usart = static_cast<Usart>(number);
  for (EventSink* sink : sinks_) sink->on_serial_byte(usart, true, byte);
  if (usart == Usart::display) {
    if (display_.pending_bytes() == 0) command_start_ = byte.start;
    command_completed_ = false;
    const std::vector<display::Bytes> frames = display_.receive(byte.value);
    if (command_completed_) {
      const CommandEvent event{command_start_, byte.end, std::move(completed_command_)};
      for (EventSink* sink : sinks_) sink->on_command(event);
      // One fill pass ends with the level bar.
      if (plant_.actuator(Actuator::pump) && event.text.starts_with("fuellstand.val=")) emit_tank();
      state_changed();
    }
    send_display_frames(frames, display_delay_);
    return;
  }
  if (usart == Usart::console) console_text_ += static_cast<char>(byte.value);
  TextLine& line = usart == Usart::console ? console_ : echo_;
  if (!line.text.empty() && byte.start > line.end + 2 * line.bit_time) flush_text(line, usart);
  if (line.text.empty()) line.start = byte.start;
  line.text += static_cast<char>(byte.value);
  line.end = byte.end;
  line.bit_time = byte.bit_time;
  if (byte.value == '\n') flush_text(line, usart);
  if (usart == Usart::console) state_changed();
}

void Simulation::on_serial_rx(int number, const SerialByte& byte) {
  for (EventSink* sink : sinks_) sink->on_serial_byte(static_cast<Usart>(number), false, byte);
}

void Simulation::flush_text(TextLine& line, Usart usart) {
  if (line.text.empty()) return;
  const SerialTextEvent event{usart, line.start, line.end, std::move(line.text)};
  line.text.clear();
  for (EventSink* sink : sinks_) sink->on_serial_text(event);
}

// ---- the display's transmit side -----------------------------------------------------
void Simulation::send_display_frames(const std::vector<display::Bytes>& frames, Ticks delay) {
  for (const display::Bytes& f : frames) send_display(f, "display", delay);
}

void Simulation::send_display(std::vector<std::uint8_t> bytes, std::string_view source, Ticks delay) {
  if (bytes.empty()) return;
  auto send_now = [this, source](const std::vector<std::uint8_t>& data) {
    const Ticks bit = (kTicksPerSecond + display_baud_ / 2) / display_baud_;
    const Ticks start = std::max(now(), display_line_free_);
    const Ticks end = start + 10 * bit * data.size();
    display_line_free_ = end;
    chip_->send_serial(number(Usart::display), data, display_baud_);
    // Reported once its last byte has reached the chip: what is still on
    // the line when the run ends is no frame of the run.
    frames_in_flight_.push_back(start);
    chip_->schedule(end, [this, event = FrameEvent{start, end, data, source}] {
      frames_in_flight_.pop_front();
      for (EventSink* sink : sinks_) sink->on_frame(event);
    });
  };
  if (delay == 0) {
    send_now(bytes);
  } else {
    chip_->schedule(now() + delay, [send_now, data = std::move(bytes)] { send_now(data); });
  }
}

void Simulation::schedule_noise() {
  if (noise_rate_ <= 0) return;
  const Ticks mean = kTicksPerSecond / static_cast<Ticks>(noise_rate_);
  const Ticks interval = 1 + random_.below(2 * mean);
  const std::uint64_t generation = noise_generation_;
  chip_->schedule(now() + interval, [this, generation] {
    if (generation != noise_generation_) return;
    send_display({static_cast<std::uint8_t>(random_.next())}, "noise");
    schedule_noise();
  });
}

void Simulation::sample() {
  for (EventSink* sink : sinks_) sink->on_sample(*this);
  const Ticks next = now() + kSamplePeriod;
  if (next <= end_) chip_->schedule(next, [this] { sample(); });
}

}  // namespace sim

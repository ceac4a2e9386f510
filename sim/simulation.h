// One simulated run: the firmware on the simulated chip, the plant on its
// lines, the virtual display on its display port, the scenario's actions at
// their virtual times, and the sinks that record what happens. A run is one
// power-on: use one Simulation per process (or forked child).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/host/chip.h"
#include "sim/display/interpreter.h"
#include "sim/events.h"
#include "sim/expectations.h"
#include "sim/plant.h"
#include "sim/scenario.h"

namespace sim {

// Deterministic pseudo-random numbers (splitmix64) for the display's faults.
class Random {
 public:
  explicit Random(std::uint64_t seed = 1) : state_(seed) {}
  std::uint64_t next();
  // Uniform in [0, bound), bound > 0.
  std::uint64_t below(std::uint64_t bound) { return next() % bound; }

 private:
  std::uint64_t state_;
};

class Simulation : private ChipObserver {
 public:
  // Virtual time between two samples (views, trace flushing).
  static constexpr Ticks kSamplePeriod = from_ms(10);
  // Longest time between an event and its report (one slow serial byte).
  static constexpr Ticks kLateness = from_ms(1000);
  // How long a touch lasts when the scenario does not say.
  static constexpr Ticks kTouchLength = from_ms(100);
  // When the display sends its start-up frames, unless the scenario says.
  static constexpr Ticks kDisplayBoot = from_ms(1);

  // Throws sim::InputError when the scenario names a component the display
  // project does not have.
  explicit Simulation(Scenario scenario, display::Project project = display::Project::builtin());
  ~Simulation() override;
  Simulation(const Simulation&) = delete;
  Simulation& operator=(const Simulation&) = delete;

  void add_sink(EventSink* sink) { sinks_.push_back(sink); }

  // Powers on and runs `entry` (the firmware's main) until the scenario's end
  // or `until`. Rethrows the chip's BusFault.
  void run(int (*entry)(), std::optional<Ticks> until = std::nullopt);

  // ---- state, for sinks --------------------------------------------------
  Ticks now() const;
  Ticks end() const { return end_; }
  const Scenario& scenario() const { return scenario_; }
  const Plant& plant() const { return plant_; }
  const display::Interpreter& display() const { return display_; }
  bool key_pressed() const { return key_pressed_; }
  // Everything the console port has sent so far.
  std::string_view console_text() const { return console_text_; }
  const Expectations& expectations() const { return expectations_; }
  // The level the plant puts on each of its lines now (1 high or open).
  bool line_value(Pin pin) const;
  // No event that is still to be reported lies before this time.
  Ticks settled_before() const;
  // The chip, while run() goes on (null otherwise).
  const Chip* chip() const { return chip_.get(); }

 private:
  struct TextLine {
    std::string text;
    Ticks start = 0;
    Ticks end = 0;
    Ticks bit_time = 0;
  };

  // ChipObserver
  void on_serial_tx(int usart, const SerialByte& byte) override;
  void on_serial_rx(int usart, const SerialByte& byte) override;
  void on_output(Pin pin, bool level, Ticks at) override;

  void apply(const Action& action);
  void apply_line(Pin pin);
  void update_level_lines();
  void set_key(bool pressed);
  void plant_changed();
  void plant_event(std::uint64_t generation);
  void check_operator();
  void release_operator_at(Ticks at);
  // Puts bytes on the display's transmit line, `delay` from now (answers to
  // commands wait the display's answer delay; everything else goes at once).
  void send_display(std::vector<std::uint8_t> bytes, std::string_view source, Ticks delay = 0);
  void send_display_frames(const std::vector<display::Bytes>& frames, Ticks delay = 0);
  void schedule_noise();
  void flush_text(TextLine& line, Usart usart);
  void emit_tank();
  void sample();
  void emit_pin(Pin pin, bool value);
  // Something an expectation may look at has changed.
  void state_changed();
  void begin_expectation(const Action& action);

  Scenario scenario_;
  display::Interpreter display_;
  Plant plant_;
  std::unique_ptr<Chip> chip_;
  std::vector<EventSink*> sinks_;
  Ticks end_ = 0;

  // Plant lines: what each input line shows now, and scenario overrides.
  struct InputLine {
    Pin pin;
    std::optional<action::LineMode> override_mode;
    bool value = true;  // what the line shows (1: open or driven high)
    bool known = false;
  };
  std::vector<InputLine> inputs_;
  bool key_pressed_ = false;
  int shown_reading_ = 0;  // what the level lines show
  std::uint64_t plant_generation_ = 0;

  // The operator model.
  struct OperatorState {
    bool active = false;
    std::optional<Volume> until_level;
    Ticks then = 0;
    std::uint64_t generation = 0;
  } operator_;

  // The display's side of the link.
  Ticks display_delay_ = 0;
  Ticks display_boot_ = kDisplayBoot;
  std::uint32_t display_baud_ = 9600;
  Ticks display_line_free_ = 0;
  std::deque<Ticks> frames_in_flight_;  // starts of frames sent but not yet fully arrived
  Ticks command_start_ = 0;
  std::string completed_command_;
  bool command_completed_ = false;
  Random random_;
  std::int64_t noise_rate_ = 0;
  std::uint64_t noise_generation_ = 0;

  TextLine console_;
  TextLine echo_;
  std::string console_text_;

  Expectations expectations_;
  std::vector<bool> begun_;  // per action: an expectation that has been checked or opened
};

}  // namespace sim

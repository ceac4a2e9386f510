// One simulated run: the firmware on the simulated chip, the plant on its
// lines, the virtual display on its display port, the scenario's actions at
// their virtual times, and the sinks that record what happens. A run is one
// power-on: use one Simulation per process (or forked child).
//
// Each job has a class of its own; the simulation composes them and passes
// what one reports to the others and to the sinks:
//   ScenarioPlayer  the scenario's actions at their times
//   InputLines      the input lines as the plant and the scenario's overrides set them
//   OperatorModel   the operator at the start key
//   DisplayLink     the display's side of its serial line
//   SerialText      console and echo text
//   Expectations    the scenario's checks
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/chip_names.h"
#include "platform/host/cpu_core.h"
#include "sim/display/interpreter.h"
#include "sim/display_link.h"
#include "sim/events.h"
#include "sim/expectations.h"
#include "sim/input_lines.h"
#include "sim/operator_model.h"
#include "sim/plant.h"
#include "sim/scenario.h"
#include "sim/scenario_player.h"
#include "sim/serial_text.h"

namespace sim {

class Simulation : private ChipObserver, private ScenarioPlayer::Target {
 public:
  // Virtual time between two samples (views, trace flushing).
  static constexpr Ticks kSamplePeriod = from_ms(10);
  // Longest time between an event and its report (one slow serial byte).
  static constexpr Ticks kLateness = from_ms(1000);
  // How long a touch lasts when the scenario does not say.
  static constexpr Ticks kTouchLength = sim::kTouchLength;
  // When the display sends its start-up frames, unless the scenario says.
  static constexpr Ticks kDisplayBoot = DisplayLink::kDefaultBoot;

  // Throws sim::InputError when the scenario names a component the display
  // project does not have.
  explicit Simulation(Scenario scenario, display::Project project = display::Project::builtin());
  ~Simulation() override;
  Simulation(const Simulation&) = delete;
  Simulation& operator=(const Simulation&) = delete;

  // A sink that is also a SerialByteSink is told of every serial byte too.
  void add_sink(EventSink* sink);

  // ---- serial bridges to the world outside ---------------------------------
  // The display is outside the twin, at the far end of a serial bridge: the
  // virtual display follows the commands (for the trace and the views) but
  // answers nothing. Call before run().
  void display_outside() { display_link_.hand_over(); }
  // A fault exception of the firmware ends the run (Chip::set_stop_on_fault).
  // Call before run().
  void set_stop_on_fault(bool stop) { stop_on_fault_ = stop; }
  // The frequency of the chip's low-speed oscillator, which times its
  // watchdog (ChipConfig::lsi_hz). Call before run().
  void set_lsi_hz(std::uint32_t hz) { lsi_hz_ = hz; }
  // Bytes from outside onto the receive line of `usart`, after what is on its
  // way there, at the port's rate (the display's as the scenario sets it).
  // Only while run() goes on (from a sink's on_sample).
  void feed_serial(Usart usart, std::vector<std::uint8_t> bytes);
  // A fault on a line to the outside (bytes lost), to the sinks as a `fault`
  // record; `e.fault` must outlive the run.
  void report_fault(const FaultEvent& e) {
    report([&](EventSink& s) { s.on_fault(e); });
  }

  // Powers on and runs `entry` (the firmware's main) until the scenario's end
  // or `until`. Rethrows the chip's BusFault.
  void run(int (*entry)(), std::optional<Ticks> until = std::nullopt);
  // The same with `core` running the firmware (the emulated core and a board image).
  void run(CpuCore& core, std::optional<Ticks> until = std::nullopt);

  // Carries out `action` now, as the scenario's player would at its time (a
  // key press or release, a touch from a live view): reported as an action
  // record. Only while run() goes on, between slices (from a sink's
  // on_sample); throws std::logic_error otherwise.
  void act_now(const Action& action);

  // Runs `action` at `at`. Before run(): right after the scenario's own
  // actions at that time, in the order given (a fault campaign's marker at a
  // case's instant, where the case's own scenario line would run). During
  // the run: after every event already due then.
  void schedule(Ticks at, std::function<void()> action);

  // Adds the twin's whole state to `hash`: the chip (its models, scheduler
  // and core), the plant, the lines, the operator, the display's side, the
  // text ports, the scenario's position and the checks. False when the core
  // cannot show its state (host code): then no two runs compare as equal.
  // Only while run() goes on.
  bool digest(simchip::StateHash& hash) const;

  // ---- state, for sinks --------------------------------------------------
  Ticks now() const;
  Ticks end() const { return end_; }
  const Scenario& scenario() const { return scenario_; }
  const Plant& plant() const { return plant_; }
  const display::Interpreter& display() const { return display_link_.display(); }
  const DisplayLink& display_link() const { return display_link_; }
  bool key_pressed() const { return operator_.pressed(); }
  // Everything the console port has sent so far.
  std::string_view console_text() const { return console_.all(); }
  const Expectations& expectations() const { return expectations_; }
  // The level the plant puts on each of its lines now (1 high or open).
  bool line_value(Pin pin) const;
  // No event that is still to be reported lies before this time.
  Ticks settled_before() const;
  // The chip, while run() goes on (null otherwise).
  const Chip* chip() const { return chip_.get(); }

 private:
  // ChipObserver
  void on_serial_tx(int usart, const SerialByte& byte) override;
  void on_serial_rx(int usart, const SerialByte& byte) override;
  void on_output(Pin pin, bool level, Ticks at) override;
  void on_reset(ResetCause cause, std::uint32_t pc, Ticks at) override;
  void on_fault(const FaultReport& fault, Ticks at) override;
  // ScenarioPlayer::Target
  void plant_changed() override;
  void set_line(const action::SetLine& line) override;
  void expect(const Action& action) override;
  void applied(const Action& action) override;

  // A byte sent by the chip, told to the sinks that take bytes first.
  [[gnu::noinline]] void serial_tx_reported(Usart usart, const SerialByte& byte);
  // A byte sent by the chip, to the display or the text port it is for.
  void serial_tx_to_port(Usart usart, const SerialByte& byte) {
    if (usart == Usart::display) {
      display_link_.receive(byte);
    } else {
      text_port_byte(usart, byte);
    }
  }
  // A byte sent on the console or the echo port.
  [[gnu::noinline]] void text_port_byte(Usart usart, const SerialByte& byte);
  void run_with(const std::function<void(Chip&)>& power_on, std::optional<Ticks> until);
  template <class F>
  void report(F&& f) {
    for (EventSink* sink : sinks_) f(*sink);
  }
  void report_byte(Usart usart, bool tx, const SerialByte& byte) {
    for (SerialByteSink* sink : byte_sinks_) sink->on_serial_byte(usart, tx, byte);
  }
  void apply_line(Pin pin);
  void update_level_lines();
  void plant_event(std::uint64_t generation);
  void command_done(const CommandEvent& event);
  void text_done(const SerialTextEvent& event);
  void emit_tank();
  void sample();
  void emit_pin(Pin pin, bool value);
  // Something an expectation may look at has changed.
  void state_changed();
  void finish();

  Scenario scenario_;
  Plant plant_;
  InputLines inputs_;
  OperatorModel operator_;
  DisplayLink display_link_;
  SerialText console_{Usart::console};
  SerialText echo_{Usart::echo};
  Expectations expectations_;
  ScenarioPlayer player_;
  std::unique_ptr<Chip> chip_;
  std::vector<EventSink*> sinks_;
  std::vector<SerialByteSink*> byte_sinks_;  // those of sinks_ that take serial bytes
  Ticks end_ = 0;
  bool stop_on_fault_ = false;
  std::uint32_t lsi_hz_ = ChipConfig{}.lsi_hz;
  int shown_reading_ = 0;  // what the level lines show
  std::uint64_t plant_generation_ = 0;
  std::vector<bool> begun_;  // per action: an expectation that has been checked or opened
  std::vector<std::pair<Ticks, std::function<void()>>> scheduled_;  // before run()
};

}  // namespace sim

// The live controls: key, touches and quit taken from a view between slices
// of a running simulation (the firmware on the simulated chip), and the
// settings a view may give.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <algorithm>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "sim/firmware_entry.h"
#include "sim/live_control.h"
#include "sim/scenario.h"
#include "sim/simulation.h"
#include "sim/wiring.h"
#include "tests/support/fresh_process.h"

namespace {

using simchip::Ticks;

// A person at a view: does what `script` says at each sample, records the
// actions and the plant lines it sees.
class Person : public sim::EventSink {
 public:
  explicit Person(std::function<void(Ticks)> script) : script_(std::move(script)) {}
  // Whatever the script asks of the control is asked here, in the middle of the run, as a view
  // would do it.
  void on_sample(const sim::Simulation& sim) override { script_(sim.now()); }
  void on_action(const sim::ActionEvent& e) override {
    if (e.line == 0) actions.push_back(std::to_string(e.line) + " " + std::string(e.text));
  }
  void on_pin(const sim::PinEvent& e) override {
    // Levels reported at instant 0 are the starting state, not changes, and are skipped.
    if (e.at > 0) pins.push_back(std::string(e.name) + "=" + (e.value ? "1" : "0"));
  }
  void on_frame(const sim::FrameEvent& e) override {
    // The size is tested first, so bytes[3] is read only where it exists. Frames of another kind
    // or shorter ones are ignored.
    if (e.bytes.size() >= 4 && e.bytes[0] == 0x65) touches.push_back(e.bytes[3]);
  }
  std::vector<std::string> actions;
  std::vector<std::string> pins;
  std::vector<int> touches;  // press 1, release 0

 private:
  std::function<void(Ticks)> script_;
};

// Nobody touches the key in this scenario, so every key or touch action in a run comes from the
// test's script. The end at 20 s lies after the last scripted step.
constexpr const char* kIdle = "0 plant level 0 l\n0 plant coarse 5 l/s\n20s end\n";

TEST(LiveControl, key_and_touches_from_a_view_reach_the_firmware_as_actions) {
  EXPECT_TRUE(test::in_fresh_process([] {
    sim::Simulation simulation(sim::Scenario::parse(kIdle, "idle.scn"));
    sim::LiveControl control(0);  // unpaced
    // The script runs at every sample, so a flag per step makes it happen once. The times are
    // compared with >= because a sample need not fall exactly on them.
    bool pressed = false, released = false, touched = false;
    Person person([&](Ticks now) {
      if (!pressed && now >= simchip::from_ms(2000)) pressed = true, control.press_key();
      if (!released && now >= simchip::from_ms(6000)) released = true, control.release_key();
      if (!touched && now >= simchip::from_ms(12000)) {
        touched = true;
        control.touch("no\x1b[2Jsuch");  // dropped: not on the page
        control.touch("startBtn");
      }
    });
    sim::LivePacer pacer(simulation, control);
    simulation.add_sink(&person);
    simulation.add_sink(&pacer);
    // What the run says on standard error, kept in a file.
    std::FILE* said = std::tmpfile();
    // The real standard error is kept under a second descriptor so it can be put back after the
    // run. The flush that follows sends anything already buffered to the real one before the
    // switch.
    const int stderr_copy = ::dup(2);
    std::fflush(stderr);
    ::dup2(::fileno(said), 2);
    simulation.run(firmware_main);
    // Flushed before the descriptor is put back, so that all the run printed lands in the file and
    // not on the terminal.
    std::fflush(stderr);
    ::dup2(stderr_copy, 2);
    std::string message(4096, '\0');
    // The duplicated descriptor shares its file position with `said`, which therefore stands at
    // the end of the text. Reading starts from the beginning only after this.
    std::rewind(said);
    message.resize(std::fread(message.data(), 1, message.size(), said));
    std::fclose(said);

    EXPECT_EQ(person.actions, (std::vector<std::string>{"0 key press", "0 key release", "0 touch startBtn"}));
    // The dropped name, from outside, is shown printable: it cannot clear the terminal.
    EXPECT_NE(message.find("no component 'no\\x1b[2Jsuch': touch dropped"), std::string::npos) << message;
    EXPECT_EQ(message.find('\x1b'), std::string::npos) << message;
    // Gives the place of the first such change, or -1 if there was none. Since key=0 must be found
    // at 0 or later, each "greater than" below also proves that its own change took place.
    auto index = [&](const std::string& pin) {
      const auto it = std::find(person.pins.begin(), person.pins.end(), pin);
      return it == person.pins.end() ? -1 : static_cast<int>(it - person.pins.begin());
    };
    ASSERT_GE(index("key=0"), 0) << "the pressed key pulls its line low";
    EXPECT_GT(index("pump=1"), index("key=0"));
    EXPECT_GT(index("key=1"), index("pump=1"));
    EXPECT_GT(index("blowout=1"), index("key=1")) << "letting go blows the line out";
    EXPECT_EQ(person.touches, (std::vector<int>{1, 0})) << "a click is a press and a release";
    EXPECT_FALSE(control.key_held());
  }));
}

TEST(LiveControl, quit_ends_the_run_at_the_next_slice) {
  EXPECT_TRUE(test::in_fresh_process([] {
    sim::Simulation simulation(sim::Scenario::parse(kIdle, "idle.scn"));
    sim::LiveControl control(0);
    Ticks quit_at = 0;
    Person person([&](Ticks now) {
      // Zero stands for "not asked yet", which works because the first quit comes at 3 s or later.
      // The instant is stored so the end of the run can be compared with it exactly.
      if (quit_at == 0 && now >= simchip::from_ms(3000)) quit_at = now, control.quit();
    });
    sim::LivePacer pacer(simulation, control);
    simulation.add_sink(&person);
    simulation.add_sink(&pacer);
    // A quit leaves run() by an exception, not by a normal return. The simulation can still be
    // asked for its end afterwards.
    EXPECT_THROW(simulation.run(firmware_main), sim::QuitRequested);
    EXPECT_EQ(simulation.end(), quit_at) << "ended where the quit was taken, not at the scenario's end";
  }));
}

// A person who works the fault switches, and what the run shows of them.
class Switcher : public Person, public sim::SerialByteSink {
 public:
  using Person::Person;
  void on_fault(const sim::FaultEvent& e) override {
    // The amount is written in decimal, so the error code 0x1a shows up as "error on 26".
    faults.push_back(std::string(e.fault) + (e.on ? " on " : " off ") + std::to_string(e.amount));
  }
  void on_serial_byte(sim::Usart usart, bool tx, const simchip::SerialByte& byte) override {
    // Only bytes going into the firmware's console are kept; what the firmware prints itself would
    // otherwise mix with the typed text.
    if (usart == sim::Usart::console && !tx) console_rx.push_back(static_cast<char>(byte.value));
  }
  std::vector<std::string> faults;
  std::string console_rx;
};

struct SwitchCase {
  // Times must rise through the table, since one index walks it and stops at the first entry that
  // is not yet due.
  int at_ms;
  std::function<void(sim::LiveControl&)> flip;
  // Empty means the flip must be ignored and leave no record.
  std::string action;  // the action record's text
};

TEST(LiveControl, fault_switches_become_actions_that_change_the_run) {
  EXPECT_TRUE(test::in_fresh_process([] {
    using sim::action::LineMode;
    const simchip::Pin level3 = sim::kLevelPins[3];
    const SwitchCase cases[] = {
        {1000, [](auto& c) { c.display_silence(true); }, "display silence on"},
        {1500, [](auto& c) { c.display_silence(false); }, "display silence off"},
        {2000, [](auto& c) { c.display_errors(true, 0x1a); }, "display error on 1a"},
        {2500, [](auto& c) { c.display_errors(false); }, "display error off"},
        {3000, [](auto& c) { c.display_noise(40); }, "display noise 40"},
        {3500, [](auto& c) { c.display_noise(0); }, "display noise off"},
        {4000, [=](auto& c) { c.override_line(level3, LineMode::low); }, "set level3 low"},
        {4500, [](auto& c) { c.override_line(sim::actuator_pin(sim::Actuator::pump), LineMode::low); }, ""},
        {5000, [=](auto& c) { c.override_line(level3, LineMode::plant); }, "set level3 plant"},
        {5500, [](auto& c) { c.type_console("ok\r\n"); }, "console receive \"ok\\r\\n\""},
        {6000, [](auto& c) { c.type_console(""); }, ""},
    };
    sim::Simulation simulation(sim::Scenario::parse(kIdle, "idle.scn"));
    sim::LiveControl control(0);
    std::size_t next = 0;
    Switcher person([&](Ticks now) {
      // Performs each entry once, and several in table order if more than one has come due since
      // the last sample.
      for (; next < std::size(cases) && now >= simchip::from_ms(cases[next].at_ms); ++next) cases[next].flip(control);
      // At 4.2 s level3 has been low since 4 s and is handed back to the plant only at 5 s, so
      // exactly one line is overridden.
      if (now == simchip::from_ms(4200)) {
        EXPECT_EQ(control.switches().lines.size(), 1U) << "level3 overridden";
      }
    });
    sim::LivePacer pacer(simulation, control);
    simulation.add_sink(&person);
    simulation.add_sink(&pacer);
    simulation.run(firmware_main);

    std::vector<std::string> wanted;
    for (const SwitchCase& c : cases) {
      // Entries without an action add nothing here, so a record made for the pump or the empty
      // text would make the two lists differ.
      if (!c.action.empty()) wanted.push_back("0 " + c.action);
    }
    EXPECT_EQ(person.actions, wanted) << "a pin that is no input and an empty text are ignored";
    EXPECT_EQ(person.faults, (std::vector<std::string>{"silence on 0", "silence off 0", "error on 26", "error off 0",
                                                       "noise on 40", "noise off 0"}));
    // The near-empty tank holds level3 high, so forcing it low is one change and handing it back
    // is another. No pump change may appear, because the pump is not an input and cannot be
    // overridden.
    EXPECT_EQ(person.pins, (std::vector<std::string>{"level3=0", "level3=1"})) << "the override and the plant again";
    EXPECT_EQ(person.console_rx, "ok\r\n");
    const sim::FaultSwitches off = control.switches();
    EXPECT_FALSE(off.silence);
    EXPECT_FALSE(off.error.has_value());
    EXPECT_EQ(off.noise, 0);
    EXPECT_TRUE(off.lines.empty());
  }));
}

// No simulation runs here: the switches must show a setting as soon as it is made, without waiting
// for a run to take it.
TEST(LiveControl, fault_switches_show_what_was_set_last) {
  sim::LiveControl control;
  control.display_errors(true, 3);
  control.display_noise(5'000'000);
  // The key is set before the level line but listed after it, which shows that the order does not
  // follow the calls.
  control.override_line(sim::kKeyPin, sim::action::LineMode::low);
  control.override_line(sim::kLevelPins[0], sim::action::LineMode::high);
  const sim::FaultSwitches on = control.switches();
  EXPECT_EQ(on.error, std::optional<std::uint8_t>(3));
  EXPECT_EQ(on.noise, 1'000'000) << "as much as a scenario may ask for";
  ASSERT_EQ(on.lines.size(), 2U);
  EXPECT_EQ(on.lines[0].first, sim::kLevelPins[0]) << "in the order of the plant's lines";
  EXPECT_EQ(on.lines[1].second, sim::action::LineMode::low);
}

struct SpeedCase {
  double asked;
  double kept;
};

// Zero given to the constructor means unpaced, but zero given to set_speed is raised to kMinSpeed.
// Each case starts from a new control at 3, so the NaN case can show that the earlier speed stays.
TEST(LiveControl, speed_is_kept_within_its_bounds) {
  const SpeedCase cases[] = {
      {2, 2},
      {0, sim::LiveControl::kMinSpeed},
      {-5, sim::LiveControl::kMinSpeed},
      {1e9, sim::LiveControl::kMaxSpeed},
      {std::numeric_limits<double>::infinity(), sim::LiveControl::kMaxSpeed},
      {std::nan(""), 3},  // ignored: the speed before stays
  };
  for (const SpeedCase& c : cases) {
    sim::LiveControl control(3);
    control.set_speed(c.asked);
    EXPECT_EQ(control.speed(), c.kept) << "asked " << c.asked;
  }
}

TEST(LiveControl, a_paused_run_waits_until_it_goes_on_or_quits) {
  sim::LiveControl control;
  EXPECT_FALSE(control.wait_while_paused()) << "not paused: no wait";
  control.toggle_pause();
  EXPECT_TRUE(control.paused());
  // The quit comes before the wait on the same thread, so the wait must notice a request already
  // made. If it only reacted to a later one, the test would hang.
  control.quit();
  EXPECT_FALSE(control.wait_while_paused()) << "a quit ends the pause";
}

TEST(LiveControl, a_held_speed_stays_whatever_a_view_asks) {
  sim::LiveControl control(1);
  control.hold_speed();
  control.set_speed(100);
  EXPECT_EQ(control.speed(), 1);
  EXPECT_TRUE(control.speed_held());
}

TEST(LiveControl, a_signal_ends_a_pause_that_nobody_resumes) {
  sim::LiveControl control;
  control.pause(true);
  int looks = 0;
  // Nothing resumes or quits: only the interruption can end the wait.
  EXPECT_TRUE(control.wait_while_paused([&] { return ++looks == 3; }));
  EXPECT_EQ(looks, 3);
  // The interruption ends the wait, not the pause.
  EXPECT_TRUE(control.paused());
}

}  // namespace

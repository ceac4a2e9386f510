// The live controls: key, touches and quit taken from a view between slices
// of a running simulation (the firmware on the simulated chip), and the
// settings a view may give.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "sim/firmware_entry.h"
#include "sim/live_control.h"
#include "sim/scenario.h"
#include "sim/simulation.h"
#include "tests/support/fresh_process.h"

namespace {

using sim::Ticks;

// A person at a view: does what `script` says at each sample, records the
// actions and the plant lines it sees.
class Person : public sim::EventSink {
 public:
  explicit Person(std::function<void(Ticks)> script) : script_(std::move(script)) {}
  void on_sample(const sim::Simulation& sim) override { script_(sim.now()); }
  void on_action(const sim::ActionEvent& e) override {
    if (e.line == 0) actions.push_back(std::to_string(e.line) + " " + std::string(e.text));
  }
  void on_pin(const sim::PinEvent& e) override {
    if (e.at > 0) pins.push_back(std::string(e.name) + "=" + (e.value ? "1" : "0"));
  }
  void on_frame(const sim::FrameEvent& e) override {
    if (e.bytes.size() >= 4 && e.bytes[0] == 0x65) touches.push_back(e.bytes[3]);
  }
  std::vector<std::string> actions;
  std::vector<std::string> pins;
  std::vector<int> touches;  // press 1, release 0

 private:
  std::function<void(Ticks)> script_;
};

constexpr const char* kIdle = "0 plant level 0 l\n0 plant coarse 5 l/s\n20s end\n";

TEST(LiveControl, key_and_touches_from_a_view_reach_the_firmware_as_actions) {
  EXPECT_TRUE(test::in_fresh_process([] {
    sim::Simulation simulation(sim::Scenario::parse(kIdle, "idle.scn"));
    sim::LiveControl control(0);  // unpaced
    bool pressed = false, released = false, touched = false;
    Person person([&](Ticks now) {
      if (!pressed && now >= sim::from_ms(2000)) pressed = true, control.press_key();
      if (!released && now >= sim::from_ms(6000)) released = true, control.release_key();
      if (!touched && now >= sim::from_ms(12000)) {
        touched = true;
        control.touch("nosuch");  // dropped: not on the page
        control.touch("startBtn");
      }
    });
    sim::LivePacer pacer(simulation, control);
    simulation.add_sink(&person);
    simulation.add_sink(&pacer);
    simulation.run(firmware_main);

    EXPECT_EQ(person.actions, (std::vector<std::string>{"0 key press", "0 key release", "0 touch startBtn"}));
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
      if (quit_at == 0 && now >= sim::from_ms(3000)) quit_at = now, control.quit();
    });
    sim::LivePacer pacer(simulation, control);
    simulation.add_sink(&person);
    simulation.add_sink(&pacer);
    EXPECT_THROW(simulation.run(firmware_main), sim::QuitRequested);
    EXPECT_EQ(simulation.end(), quit_at) << "ended where the quit was taken, not at the scenario's end";
  }));
}

struct SpeedCase {
  double asked;
  double kept;
};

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
  EXPECT_TRUE(control.paused());
}

}  // namespace

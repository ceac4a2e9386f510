// The terminal view's picture through a run of the hostile display scenario
// on the simulated chip, without a terminal: what the view follows of the
// run's events shows the display's faults as the scenario switches them, the
// touch for its 100 ms, fault switches from keys, and the summary at the end.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "sim/firmware_entry.h"
#include "sim/live_control.h"
#include "sim/scenario.h"
#include "sim/simulation.h"
#include "sim/summary.h"
#include "sim/tui_layout.h"
#include "tests/support/fresh_process.h"

namespace {

using simchip::Ticks;

// The picture at 80 x 24 at chosen instants of the run, the keys of the
// terminal view typed at others.
class Viewer : public sim::EventSink {
 public:
  Viewer(sim::TuiFeed& feed, const sim::Summary& summary, sim::LiveControl& control,
         std::vector<Ticks> shots, std::map<Ticks, std::string> keys)
      : feed_(feed), summary_(summary), control_(control), shots_(std::move(shots)), keys_(std::move(keys)) {}

  void on_sample(const sim::Simulation& sim) override {
    if (next_shot_ < shots_.size() && sim.now() >= shots_[next_shot_]) {
      pictures.push_back(picture(sim, false));
      ++next_shot_;
    }
    if (const auto it = keys_.find(sim.now()); it != keys_.end()) {
      const sim::TuiState state = sim::tui_state(sim, feed_, summary_, false);
      for (const char k : it->second) typed_.key(static_cast<unsigned char>(k), control_, state);
    }
  }
  void on_finish(const sim::Simulation& sim) override { end = picture(sim, true); }

  std::vector<std::string> pictures;
  std::string end;

 private:
  std::string picture(const sim::Simulation& sim, bool finished) {
    const sim::Screen screen = sim::tui_layout(sim::tui_state(sim, feed_, summary_, finished), {}, 80, 24);
    std::string out;
    for (int y = 0; y < screen.height(); ++y) out += screen.row(y) + "\n";
    return out;
  }

  sim::TuiFeed& feed_;
  const sim::Summary& summary_;
  sim::LiveControl& control_;
  std::vector<Ticks> shots_;
  std::size_t next_shot_ = 0;
  std::map<Ticks, std::string> keys_;
  sim::TuiKeys typed_;
};

// The row of `picture` that starts with `start`, or empty.
std::string row_starting(const std::string& picture, std::string_view start) {
  for (std::size_t at = 0; at < picture.size();) {
    const std::size_t end = picture.find('\n', at);
    const std::string row = picture.substr(at, end - at);
    if (row.starts_with(start)) return row;
    at = end + 1;
  }
  return {};
}

TEST(TuiRun, the_hostile_display_s_faults_touch_and_summary_are_on_the_picture) {
  EXPECT_TRUE(test::in_fresh_process([] {
    sim::Simulation simulation(sim::Scenario::load(SIM_SCENARIO_DIR "/hostile_display.scn"));
    sim::Summary summary(simulation);
    sim::TuiFeed feed;
    sim::LiveControl control(0);  // unpaced
    const std::vector<Ticks> shots = {simchip::from_ms(2000),  simchip::from_ms(4000),  simchip::from_ms(6500),
                                      simchip::from_ms(10000), simchip::from_ms(13500), simchip::from_ms(16050),
                                      simchip::from_ms(16200), simchip::from_ms(51000), simchip::from_ms(55500),
                                      simchip::from_ms(58000)};
    // Once the cycle is over the person drives level line 3 low and switches
    // the display's silence on, then drives the line high, gives it back and
    // switches the silence off.
    Viewer viewer(feed, summary, control, shots,
                  {{simchip::from_ms(50000), "3s"}, {simchip::from_ms(55000), "3"}, {simchip::from_ms(56000), "3s"}});
    sim::LivePacer pacer(simulation, control);
    simulation.add_sink(&summary);
    simulation.add_sink(&feed);
    simulation.add_sink(&viewer);
    simulation.add_sink(&pacer);
    simulation.run(firmware_main);
    const std::vector<std::string>& p = viewer.pictures;
    ASSERT_EQ(p.size(), shots.size());

    EXPECT_TRUE(row_starting(p[0], "faults error 1a  received ").ends_with("1a ff ff ff")) << p[0];
    EXPECT_TRUE(row_starting(p[1], "faults silence  received ").ends_with("1a ff ff ff")) << p[1];
    EXPECT_TRUE(row_starting(p[2], "faults garbage 40  received garbage: ").ends_with("(40 bytes)")) << p[2];
    EXPECT_TRUE(row_starting(p[3], "faults noise 200/s  received ").find("noise: ") != std::string::npos) << p[3];
    EXPECT_TRUE(row_starting(p[4], "faults overlong 150  received ").find("overlong: 70 ") != std::string::npos) << p[4];
    EXPECT_NE(p[5].find("touched"), std::string::npos) << "the touch at 16 s, 50 ms in\n" << p[5];
    EXPECT_EQ(p[6].find("touched"), std::string::npos) << "over after 100 ms\n" << p[6];
    EXPECT_FALSE(row_starting(p[7], "faults silence noise 50/s level3 low  received").empty()) << p[7];
    EXPECT_FALSE(row_starting(p[8], "faults silence noise 50/s level3 high  received").empty()) << p[8];
    EXPECT_FALSE(row_starting(p[9], "faults noise 50/s  received").empty()) << p[9];
    // The whole description, and the effective level with the after-run offset.
    EXPECT_NE(p[9].find("to the same moments as dosing_cycle.scn."), std::string::npos) << p[9];
    EXPECT_NE(p[9].find(fmt::format("effective {:3d} l", simulation.plant().reading() + summary.afterrun_offset())),
              std::string::npos) << p[9];

    const std::string& end = viewer.end;
    EXPECT_NE(end.find("summary at 60.00s"), std::string::npos) << end;
    EXPECT_NE(end.find("│     1    1.02s   16.96s"), std::string::npos) << end;
    EXPECT_NE(end.find(fmt::format("expectations: {} held, 0 failed", summary.expectations().size())),
              std::string::npos) << end;
  }));
}

}  // namespace

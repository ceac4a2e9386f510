// The terminal view: drawing a page costs what the screen holds, however
// large the project makes its components.
#include <gtest/gtest.h>

#include <string>

#include "sim/display/project.h"
#include "sim/tui_layout.h"

namespace {

struct HugeCase {
  const char* name;
  const char* component;
};

class TerminalViewPage : public ::testing::TestWithParam<HugeCase> {};

TEST_P(TerminalViewPage, draws_only_the_cells_on_the_screen) {
  // A one-pixel screen scales every place up by the terminal's size.
  for (const char* screen_line : {"screen 480 272", "screen 1 1"}) {
    SCOPED_TRACE(screen_line);
    const sim::display::Project project = sim::display::Project::parse(
        std::string(screen_line) + "\npage 0\n" + GetParam().component + "\n", "huge.txt");
    sim::TuiState state;
    state.screen_width = project.width;
    state.screen_height = project.height;
    state.page = project.pages.front();
    const sim::Screen screen = sim::tui_layout(state, sim::TuiControls{}, sim::kTuiMinWidth, sim::kTuiMinHeight);
    // Each cell is drawn a few times at most.
    constexpr std::size_t kCells = sim::kTuiMinWidth * sim::kTuiMinHeight;
    EXPECT_LE(screen.writes(), 8 * kCells);
    EXPECT_FALSE(screen.row(0).empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, TerminalViewPage,
    ::testing::Values(HugeCase{"wide_bar", "bar b id=1 x=0 y=0 w=2000000000 h=16 val=50"},
                      HugeCase{"bar_far_left", "bar b id=1 x=-2000000000 y=0 w=2000000000 h=16 val=50"},
                      HugeCase{"wide_and_tall_text", "text t id=1 x=0 y=0 w=2000000000 h=2000000000 txt=\"x\""},
                      HugeCase{"wide_button", "button s id=1 x=-1000000000 y=40 w=2000000000 h=40 txt=\"Go\""},
                      HugeCase{"indicator_off_screen", "indicator i id=1 x=2000000000 y=2000000000 w=2000000000 h=16"}),
    [](const ::testing::TestParamInfo<HugeCase>& info) { return std::string(info.param.name); });

}  // namespace

// The terminal view without a terminal: its picture at 80 x 24 and larger,
// the display's faults and frames as the view follows them, the summary, the
// keys and the fault switches, and when a run gets the view.
#include "sim/tui_layout.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "sim/live_control.h"
#include "sim/scenario.h"

namespace {

// A run in the middle of a fill: the display's page as the firmware left it.
sim::TuiState filling() {
  sim::TuiState s;
  s.scenario = "sim/scenarios/dosing_cycle.scn";
  s.description = "One complete dosing cycle from an empty tank (the default scenario).\nThe operator holds the key.";
  s.now = sim::from_ms(12'340);
  s.end = sim::from_ms(60'000);
  s.page = sim::display::Project::builtin().pages.front();
  for (sim::display::Component& c : s.page.components) {
    if (c.name == "fuellstand") c.val = 24;
    if (c.name == "fuellstandn") c.txt = "61 l";
    if (c.name == "pumpeInd" || c.name == "grobInd" || c.name == "feinInd") c.val = 100;
  }
  s.tank_litres = 61.25;
  s.reading = 61;
  s.afterrun_offset = 3;
  s.key = s.pump = s.coarse = s.fine = true;
  s.console = "Kelvora V01\r\n";
  s.last_command = "fuellstand.val=24";
  return s;
}

// The column where `needle` starts in row `y`, counted in cells, or -1.
int column_of(const sim::Screen& screen, int y, std::string_view needle) {
  for (int x = 0; x < screen.width(); ++x) {
    std::string from;
    for (int i = x; i < screen.width() && from.size() < needle.size() * 4; ++i) from += screen.at(i, y).glyph;
    if (from.starts_with(needle)) return x;
  }
  return -1;
}

// The row holding `needle`, or -1.
int row_of(const sim::Screen& screen, std::string_view needle) {
  for (int y = 0; y < screen.height(); ++y) {
    if (screen.row(y).find(needle) != std::string::npos) return y;
  }
  return -1;
}

// The last row of the boxes: the one above the console's.
int box_bottom(const sim::Screen& screen) { return row_of(screen, "console ") - 1; }

TEST(TuiLayout, at_80_by_24_shows_the_page_the_plant_the_console_and_the_status) {
  const sim::Screen screen = sim::tui_layout(filling(), {}, 80, 24);
  ASSERT_EQ(screen.width(), 80);
  ASSERT_EQ(screen.height(), 24);
  // The description takes two rows, the boxes the rest above the five fixed ones.
  ASSERT_EQ(box_bottom(screen), 16);
  EXPECT_EQ(screen.at(79, 0).glyph, "┐");  // the plant's box ends at the last column
  EXPECT_EQ(screen.at(79, 16).glyph, "┘");
  EXPECT_EQ(row_of(screen, "display: page 0 (main)"), 0);
  EXPECT_EQ(row_of(screen, " plant "), 0);
  // The page: the level as bar and text, the indicators, the button.
  const int bar = row_of(screen, "fuellstand (level) 24%");
  ASSERT_GT(bar, 0);
  EXPECT_NE(screen.row(bar + 1).find("██████░"), std::string::npos) << screen.row(bar + 1);
  EXPECT_EQ(screen.row(bar + 1).find("███████"), std::string::npos) << "24 % of the bar";
  EXPECT_GT(row_of(screen, "61 l"), 0);
  EXPECT_GT(row_of(screen, "Start"), row_of(screen, "Pumpe"));
  // The plant.
  EXPECT_GT(row_of(screen, "tank      61.25 l"), 0);
  EXPECT_GT(row_of(screen, "level   61 0111101"), 0);
  EXPECT_GT(row_of(screen, "key      PRESSED"), 0);
  EXPECT_GT(row_of(screen, "blowout  closed"), 0);
  EXPECT_GT(row_of(screen, "lamp     off"), 0);
  // The effective level: the reading plus the after-run offset.
  EXPECT_GT(row_of(screen, "effective  64 l"), 0);
  EXPECT_GT(row_of(screen, "after-run  +3 l"), 0);
  // Below: console and last command, the display's line, the scenario, time, speed and keys.
  EXPECT_EQ(screen.row(17), "console Kelvora V01\\r\\n");
  EXPECT_EQ(screen.row(18), "command fuellstand.val=24");
  EXPECT_EQ(screen.row(19), "faults none  received nothing yet");
  EXPECT_EQ(screen.row(20), "dosing_cycle.scn  One complete dosing cycle from an empty tank (the default");
  EXPECT_EQ(screen.row(21), "scenario). The operator holds the key.");
  EXPECT_EQ(screen.row(22), "t 12.3 / 60.0 s  x1  running  space key  t touch  p pause  +/- speed  q quit");
  EXPECT_EQ(screen.row(23), "s silence  e error answers  n noise  0-6 level line  c console input");
}

TEST(TuiLayout, each_german_label_has_its_english_meaning_under_it_once) {
  const sim::Screen screen = sim::tui_layout(filling(), {}, 80, 24);
  const int row = row_of(screen, "Pumpe");
  ASSERT_GT(row, 0);
  struct Word {
    const char* german;
    const char* english;
  };
  for (const Word w : {Word{"Pumpe", "pump"}, Word{"Grob", "coarse"}, Word{"Fein", "fine"}, Word{"Leer", "blowout"},
                       Word{"Fehler", "error"}}) {
    const int x = column_of(screen, row, w.german);
    ASSERT_GE(x, 0) << w.german;
    EXPECT_EQ(column_of(screen, row + 1, w.english), x) << w.german;
  }
  EXPECT_EQ(screen.at(column_of(screen, row + 1, "pump"), row + 1).style, sim::Style::dim);
}

struct SizeCase {
  int width;
  int height;
  friend void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.width << "x" << c.height; }
};

class TuiLayoutSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(TuiLayoutSize, a_larger_terminal_gets_the_same_parts_spread_out) {
  const auto [w, h] = GetParam();
  const sim::Screen screen = sim::tui_layout(filling(), {}, w, h);
  const int bottom = box_bottom(screen);
  EXPECT_GE(bottom, 13) << "the boxes keep fourteen rows";
  EXPECT_EQ(screen.at(w - 1, 0).glyph, "┐");
  EXPECT_EQ(screen.at(w - 1, bottom).glyph, "┘");
  for (const char* part : {"fuellstand (level) 24%", "61 l", "Pumpe", "Fehler", "error", "Start", "tank", "lamp",
                           "after-run"}) {
    const int y = row_of(screen, part);
    EXPECT_GT(y, 0) << part;
    EXPECT_LT(y, bottom) << part;
  }
  EXPECT_TRUE(screen.row(h - 2).starts_with("t 12.3 / 60.0 s")) << screen.row(h - 2);
  EXPECT_TRUE(screen.row(h - 1).starts_with("s silence")) << screen.row(h - 1);
  EXPECT_TRUE(screen.row(bottom + 3).starts_with("faults ")) << screen.row(bottom + 3);
  EXPECT_TRUE(screen.row(bottom + 4).starts_with("dosing_cycle.scn")) << screen.row(bottom + 4);
}

INSTANTIATE_TEST_SUITE_P(Table, TuiLayoutSize,
                         ::testing::Values(SizeCase{80, 24}, SizeCase{100, 30}, SizeCase{132, 43}, SizeCase{200, 60}));

class TuiLayoutTooSmall : public ::testing::TestWithParam<SizeCase> {};

TEST_P(TuiLayoutTooSmall, a_smaller_terminal_gets_a_note_instead) {
  const auto [w, h] = GetParam();
  const sim::Screen screen = sim::tui_layout(filling(), {}, w, h);
  const std::string note = "terminal too small: 80 x 24 needed";
  EXPECT_TRUE(screen.row(0).starts_with(note.substr(0, static_cast<std::size_t>(w)))) << screen.row(0);
  EXPECT_EQ(row_of(screen, "Pumpe"), -1);
}

INSTANTIATE_TEST_SUITE_P(Table, TuiLayoutTooSmall,
                         ::testing::Values(SizeCase{79, 24}, SizeCase{80, 23}, SizeCase{40, 10}, SizeCase{1, 1}));

struct StatusCase {
  sim::TuiControls controls;
  bool finished;
  std::string_view shows;
  friend void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.shows; }
};

class TuiLayoutStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(TuiLayoutStatus, shows_speed_and_state) {
  sim::TuiState state = filling();
  state.finished = GetParam().finished;
  const sim::Screen screen = sim::tui_layout(state, GetParam().controls, 80, 24);
  EXPECT_TRUE(screen.row(22).starts_with(GetParam().shows)) << screen.row(22);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TuiLayoutStatus,
    ::testing::Values(StatusCase{{1, false, false, {}}, false, "t 12.3 / 60.0 s  x1  running"},
                      StatusCase{{0.25, true, false, {}}, false, "t 12.3 / 60.0 s  x0.25  PAUSED"},
                      StatusCase{{20, false, false, {}}, false, "t 12.3 / 60.0 s  x20  running"},
                      StatusCase{{0, false, false, {}}, false, "t 12.3 / 60.0 s  fast  running"},
                      StatusCase{{1, false, true, {}}, false, "t 12.3 / 60.0 s  x1 fixed  running"},
                      StatusCase{{1, false, false, {}}, true, "t 12.3 / 60.0 s  x1  ended  q quit"}));

TEST(TuiLayout, ascii_glyphs_leave_no_byte_outside_ascii_and_control_bytes_show_visibly) {
  sim::TuiState state = filling();
  state.console = "ok\x81\x07";
  const sim::Screen screen = sim::tui_layout(state, {}, 80, 24, sim::Glyphs::ascii);
  for (int y = 0; y < 24; ++y) {
    for (int x = 0; x < 80; ++x) {
      for (const char c : screen.at(x, y).glyph) EXPECT_LT(static_cast<unsigned char>(c), 0x80) << x << "," << y;
    }
  }
  EXPECT_EQ(screen.row(17), "console ok\\x81\\x07");
  EXPECT_EQ(screen.row(0).substr(0, 1), "+");
}

// ---- keys ------------------------------------------------------------------------------
using VC = sim::ViewCommand;

struct KeyCase {
  int key;
  std::optional<sim::KeyCommand> command;
  friend void PrintTo(const KeyCase& c, std::ostream* os) { *os << "key " << c.key; }
};

class TuiKeys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(TuiKeys, map_onto_commands) { EXPECT_EQ(sim::key_command(GetParam().key), GetParam().command); }

INSTANTIATE_TEST_SUITE_P(Table, TuiKeys,
                         ::testing::Values(KeyCase{' ', sim::KeyCommand{VC::toggle_key}},
                                           KeyCase{'t', sim::KeyCommand{VC::touch_button}},
                                           KeyCase{'p', sim::KeyCommand{VC::toggle_pause}},
                                           KeyCase{'+', sim::KeyCommand{VC::faster}},
                                           KeyCase{'-', sim::KeyCommand{VC::slower}},
                                           KeyCase{'q', sim::KeyCommand{VC::quit}},
                                           KeyCase{'Q', sim::KeyCommand{VC::quit}},
                                           KeyCase{'s', sim::KeyCommand{VC::toggle_silence}},
                                           KeyCase{'e', sim::KeyCommand{VC::toggle_errors}},
                                           KeyCase{'n', sim::KeyCommand{VC::toggle_noise}},
                                           KeyCase{'c', sim::KeyCommand{VC::type_console}},
                                           KeyCase{'0', sim::KeyCommand{VC::cycle_level_line, 0}},
                                           KeyCase{'6', sim::KeyCommand{VC::cycle_level_line, 6}},
                                           KeyCase{'7', std::nullopt},
                                           KeyCase{'x', std::nullopt}, KeyCase{'\x1b', std::nullopt},
                                           KeyCase{'\n', std::nullopt}));

std::vector<std::string> texts(const std::vector<sim::Action>& actions) {
  std::vector<std::string> out;
  for (const sim::Action& a : actions) out.push_back(a.text);
  return out;
}

// The state of a run with the builtin display's page.
sim::TuiState on_page() {
  sim::TuiState state;
  state.page = sim::display::Project::builtin().pages.front();
  return state;
}

TEST(TuiKeys, space_presses_and_releases_the_key_and_t_touches_the_button) {
  sim::LiveControl control;
  const sim::TuiState state = on_page();
  EXPECT_EQ(sim::button_of(state.page), "startBtn");
  for (const int key : {' ', 't', ' ', ' '}) sim::apply(*sim::key_command(key), control, state);
  EXPECT_EQ(texts(control.take_actions()),
            (std::vector<std::string>{"key press", "touch startBtn", "key release", "key press"}));
  EXPECT_TRUE(control.key_held());
  sim::apply({VC::touch_button}, control, sim::TuiState{});  // a page without a button
  EXPECT_TRUE(control.take_actions().empty());
}

TEST(TuiKeys, p_pauses_and_resumes_and_q_quits) {
  sim::LiveControl control;
  const sim::TuiState state;
  sim::apply({VC::toggle_pause}, control, state);
  EXPECT_TRUE(control.paused());
  sim::apply({VC::toggle_pause}, control, state);
  EXPECT_FALSE(control.paused());
  EXPECT_FALSE(control.quit_requested());
  sim::apply({VC::quit}, control, state);
  EXPECT_TRUE(control.quit_requested());
}

struct SpeedCase {
  double start;
  std::vector<sim::ViewCommand> commands;
  bool fixed;
  double speed;
  friend void PrintTo(const SpeedCase& c, std::ostream* os) { *os << c.start << " -> " << c.speed; }
};

class TuiSpeed : public ::testing::TestWithParam<SpeedCase> {};

TEST_P(TuiSpeed, plus_and_minus_double_and_halve_it) {
  sim::LiveControl control(GetParam().start);
  if (GetParam().fixed) control.hold_speed();
  for (const sim::ViewCommand c : GetParam().commands) sim::apply({c}, control, sim::TuiState{});
  EXPECT_DOUBLE_EQ(control.speed(), GetParam().speed);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TuiSpeed,
    ::testing::Values(SpeedCase{1, {VC::faster}, false, 2}, SpeedCase{1, {VC::faster, VC::faster, VC::faster}, false, 8},
                      SpeedCase{1, {VC::slower, VC::slower}, false, 0.25},
                      SpeedCase{1, {VC::faster, VC::slower}, false, 1},
                      SpeedCase{1, {VC::faster}, true, 1},    // a serial port outside holds real time
                      SpeedCase{0, {VC::slower}, false, 0}));  // as fast as it goes stays so

// ---- fault switches ----------------------------------------------------------------
struct SwitchCase {
  const char* name;
  std::function<void(sim::TuiState&)> shown;  // what the view shows before the key
  std::string keys;
  std::vector<std::string> actions;
  friend void PrintTo(const SwitchCase& c, std::ostream* os) { *os << c.name; }
};

class TuiSwitches : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(TuiSwitches, a_key_turns_what_is_off_on_and_what_is_on_off) {
  sim::LiveControl control;
  sim::TuiState state = on_page();
  GetParam().shown(state);
  sim::TuiKeys keys;
  for (const char k : GetParam().keys) keys.key(static_cast<unsigned char>(k), control, state);
  EXPECT_EQ(texts(control.take_actions()), GetParam().actions);
}

const auto kNothing = [](sim::TuiState&) {};
const sim::Pin kLevel3 = sim::kLevelPins[3];

INSTANTIATE_TEST_SUITE_P(
    Table, TuiSwitches,
    ::testing::Values(
        SwitchCase{"silence_on", kNothing, "s", {"display silence on"}},
        SwitchCase{"silence_off", [](sim::TuiState& s) { s.silence = true; }, "s", {"display silence off"}},
        SwitchCase{"errors_on", kNothing, "e", {"display error on 00"}},
        SwitchCase{"errors_off", [](sim::TuiState& s) { s.error = 0x1a; }, "e", {"display error off"}},
        SwitchCase{"noise_on", kNothing, "n", {"display noise 100"}},
        SwitchCase{"noise_off", [](sim::TuiState& s) { s.noise = 200; }, "n", {"display noise off"}},
        SwitchCase{"level_line_low", kNothing, "3", {"set level3 low"}},
        SwitchCase{"level_line_high",
                   [](sim::TuiState& s) { s.overrides = {{kLevel3, sim::action::LineMode::low}}; }, "3",
                   {"set level3 high"}},
        SwitchCase{"level_line_back_to_the_plant",
                   [](sim::TuiState& s) { s.overrides = {{kLevel3, sim::action::LineMode::high}}; }, "3",
                   {"set level3 plant"}},
        SwitchCase{"open_line_back_to_the_plant",
                   [](sim::TuiState& s) { s.overrides = {{kLevel3, sim::action::LineMode::open}}; }, "3",
                   {"set level3 plant"}},
        SwitchCase{"other_line_left_alone",
                   [](sim::TuiState& s) { s.overrides = {{kLevel3, sim::action::LineMode::low}}; }, "0",
                   {"set level0 low"}},
        // The console line: typed, taken back, sent with a carriage return;
        // while it is open the command keys are its text.
        SwitchCase{"console_line", kNothing, "csent\x7f" "d\r", {"console receive \"send\\r\""}},
        SwitchCase{"console_line_dropped", kNothing, "cxy\x1bs", {"display silence on"}},
        SwitchCase{"console_line_empty", kNothing, "c\r", {"console receive \"\\r\""}},
        SwitchCase{"console_line_utf8_taken_back", kNothing, "ca\xc3\xa4\x7f\r", {"console receive \"a\\r\""}},
        // Once the run has ended only q is left.
        SwitchCase{"after_the_end", [](sim::TuiState& s) { s.finished = true; }, " ts3ncx\r", {}}));

TEST(TuiKeys, the_console_line_is_shown_while_typed_and_q_after_the_end_still_quits) {
  sim::LiveControl control;
  sim::TuiState state = on_page();
  sim::TuiKeys keys;
  for (const char k : std::string("cab")) keys.key(k, control, state);
  ASSERT_TRUE(keys.typing());
  const sim::Screen screen = sim::tui_layout(state, {1, false, false, keys.typing()}, 80, 24);
  EXPECT_EQ(screen.row(23), "console> ab_  Enter sends  Esc drops");
  state.finished = true;
  sim::TuiKeys after;
  after.key('q', control, state);
  EXPECT_TRUE(control.quit_requested());
}

// ---- which view ------------------------------------------------------------------------
struct ChoiceCase {
  std::string_view requested;
  bool terminal;
  int width, height;
  std::string_view view;
  bool note;
  friend void PrintTo(const ChoiceCase& c, std::ostream* os) {
    *os << "'" << c.requested << "' " << c.terminal << " " << c.width << "x" << c.height;
  }
};

class TuiChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(TuiChoice, the_terminal_view_needs_a_terminal_of_80_by_24) {
  const ChoiceCase& c = GetParam();
  const sim::ViewChoice choice = sim::choose_view(c.requested, c.terminal, c.width, c.height);
  EXPECT_EQ(choice.view, c.view);
  EXPECT_EQ(!choice.note.empty(), c.note) << choice.note;
}

INSTANTIATE_TEST_SUITE_P(Table, TuiChoice,
                         ::testing::Values(ChoiceCase{"", true, 80, 24, "tui", false},
                                           ChoiceCase{"", true, 200, 60, "tui", false},
                                           ChoiceCase{"", false, 0, 0, "log", false},
                                           ChoiceCase{"", true, 79, 24, "log", true},
                                           ChoiceCase{"", true, 80, 23, "log", true},
                                           ChoiceCase{"tui", false, 0, 0, "log", true},
                                           ChoiceCase{"tui", true, 60, 20, "log", true},
                                           ChoiceCase{"tui", true, 80, 24, "tui", false},
                                           ChoiceCase{"log", true, 80, 24, "log", false},
                                           ChoiceCase{"none", true, 10, 5, "none", false}));

}  // namespace

// The terminal view without a terminal: its picture at 80 x 24 and larger,
// the display's faults and frames as the view follows them, the summary, the
// keys and the fault switches, and when a run gets the view.
#include "sim/tui_layout.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>

#include "sim/live_control.h"
#include "sim/scenario.h"

namespace {

// A run in the middle of a fill: the display's page as the firmware left it.
sim::TuiState filling() {
  // Fields not set here keep the defaults of TuiState. The 80 x 24 test relies on that for the
  // blowout valve and the lamp, which it expects as "closed" and "off". Many tests below build on
  // this state and compare exact text, so a changed value here moves their expectations too.
  sim::TuiState s;
  s.scenario = "sim/scenarios/dosing_cycle.scn";
  s.description = "One complete dosing cycle from an empty tank (the default scenario).\nThe operator holds the key.";
  // The status line shows one decimal, so 12 340 ms has to appear as "t 12.3".
  s.now = simchip::from_ms(12'340);
  s.end = simchip::from_ms(60'000);
  // front() needs a non-empty list, so the builtin project must have at least one page.
  s.page = sim::display::Project::builtin().pages.front();
  // Components are found by name. A name that is not on the page sets nothing and raises no error
  // here; it shows up later as a text or bar missing from the picture.
  for (sim::display::Component& c : s.page.components) {
    if (c.name == "fuellstand") c.val = 24;
    if (c.name == "fuellstandn") c.txt = "61 l";
    if (c.name == "pumpeInd" || c.name == "grobInd" || c.name == "feinInd") c.val = 100;
  }
  s.tank_litres = 61.25;
  // The reading and the tank's content are separate values: 61 is drawn with its seven bits,
  // 0111101 (32 + 16 + 8 + 4 + 1), while the tank line shows 61.25. The offset of 3 set next makes
  // the effective level 61 + 3 = 64.
  s.reading = 61;
  s.afterrun_offset = 3;
  s.key = s.pump = s.coarse = s.fine = true;
  s.console = "Kelvora V01\r\n";
  s.last_command = "fuellstand.val=24";
  return s;
}

// The column where `needle` starts in row `y`, counted in cells, or -1.
int column_of(const sim::Screen& screen, int y, std::string_view needle) {
  // Cells are joined from x onwards and compared with the needle, because a byte offset into the
  // row's text would be wrong: the box and bar glyphs take several bytes but fill one cell.
  // Joining stops at four times the needle's length, which is enough for the comparison. Near the
  // right edge the joined text may be too short, and then starts_with fails as it should.
  for (int x = 0; x < screen.width(); ++x) {
    std::string from;
    for (int i = x; i < screen.width() && from.size() < needle.size() * 4; ++i) from += screen.at(i, y).glyph;
    if (from.starts_with(needle)) return x;
  }
  return -1;
}

// The row holding `needle`, or -1.
int row_of(const sim::Screen& screen, std::string_view needle) {
  // The search runs from the top and returns the first hit, so a needle must not also occur in a
  // higher row. Row 0 is the top border of the boxes, which is why many checks ask for a result
  // above 0: that rules out both "not found" and the border.
  for (int y = 0; y < screen.height(); ++y) {
    if (screen.row(y).find(needle) != std::string::npos) return y;
  }
  return -1;
}

// Rows `first`, `first` + 1, ... of `screen` are `rows`.
void expect_rows(const sim::Screen& screen, int first, const std::vector<std::string_view>& rows) {
  // Rows are compared whole. The expected texts carry no padding up to the screen's width, so
  // row() has to return its text without trailing blanks.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const int y = first + static_cast<int>(i);
    EXPECT_EQ(screen.row(y), rows[i]) << "row " << y;
  }
}

// The last row of the boxes: the one above the console's.
int box_bottom(const sim::Screen& screen) { return row_of(screen, "console ") - 1; }

TEST(TuiLayout, at_80_by_24_shows_the_page_the_plant_the_console_and_the_status) {
  // Of the 24 rows, five are fixed (console, command, faults, time, keys) and the description
  // needs two here. That leaves 17 for the boxes, rows 0 to 16.
  const sim::Screen screen = sim::tui_layout(filling(), {}, 80, 24);
  // The size is asserted, not just expected, because the checks below read cells by absolute
  // position.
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
  // Six full cells followed by an empty one could also be the end of a longer bar. Together with
  // the next check, which rules out seven full cells in a row, this pins the bar to exactly six.
  EXPECT_NE(screen.row(bar + 1).find("██████░"), std::string::npos) << screen.row(bar + 1);
  EXPECT_EQ(screen.row(bar + 1).find("███████"), std::string::npos) << "24 % of the bar";
  EXPECT_GT(row_of(screen, "61 l"), 0);
  // The button must be drawn lower than the indicators' labels.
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
  expect_rows(screen, 17,
              {"console Kelvora V01\\r\\n",
               "command fuellstand.val=24",
               "faults none  received nothing yet",
               "dosing_cycle.scn  One complete dosing cycle from an empty tank (the default",
               "scenario). The operator holds the key.",
               "t 12.3 / 60.0 s  x1  running  space key  t touch  p pause  +/- speed  q quit",
               "s silence  e error answers  n noise  0-6 level line  c console input"});
}

TEST(TuiLayout, each_german_label_has_its_english_meaning_under_it_once) {
  const sim::Screen screen = sim::tui_layout(filling(), {}, 80, 24);
  // The indicators share one row, so the row of the first label serves for the others, and their
  // English words are looked up in the row below it.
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
    // Equal columns mean the two words are aligned at their left edge. The column is counted in
    // cells, so the border glyphs to the left do not shift it.
    EXPECT_EQ(column_of(screen, row + 1, w.english), x) << w.german;
  }
  EXPECT_EQ(screen.at(column_of(screen, row + 1, "pump"), row + 1).style, sim::Style::dim);
}

// GoogleTest finds the friend PrintTo through the argument's type and uses it to print the
// parameter. A failing case then reads "80x23" rather than a dump of bytes. The other case structs
// here do the same.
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
  // Rows count from 0, so a bottom border in row 13 means fourteen rows with both borders
  // included.
  EXPECT_GE(bottom, 13) << "the boxes keep fourteen rows";
  EXPECT_EQ(screen.at(w - 1, 0).glyph, "┐");
  EXPECT_EQ(screen.at(w - 1, bottom).glyph, "┘");
  for (const char* part : {"fuellstand (level) 24%", "61 l", "Pumpe", "Fehler", "error", "Start", "tank", "lamp",
                           "after-run"}) {
    // Each part has to lie strictly between the top border in row 0 and the bottom border, that
    // is, inside the boxes.
    const int y = row_of(screen, part);
    EXPECT_GT(y, 0) << part;
    EXPECT_LT(y, bottom) << part;
  }
  // The last two rows are counted from the screen's bottom edge, the faults and the description
  // from the boxes' bottom border. Console and command take the two rows directly below that
  // border, hence the + 3 and + 4.
  EXPECT_TRUE(screen.row(h - 2).starts_with("t 12.3 / 60.0 s")) << screen.row(h - 2);
  EXPECT_TRUE(screen.row(h - 1).starts_with("s silence")) << screen.row(h - 1);
  EXPECT_TRUE(screen.row(bottom + 3).starts_with("faults ")) << screen.row(bottom + 3);
  EXPECT_TRUE(screen.row(bottom + 4).starts_with("dosing_cycle.scn")) << screen.row(bottom + 4);
}

// 80 x 24 is the smallest size that gets the full picture, so it belongs here as the lower limit.
INSTANTIATE_TEST_SUITE_P(Table, TuiLayoutSize,
                         ::testing::Values(SizeCase{80, 24}, SizeCase{100, 30}, SizeCase{132, 43}, SizeCase{200, 60}));

class TuiLayoutTooSmall : public ::testing::TestWithParam<SizeCase> {};

TEST_P(TuiLayoutTooSmall, a_smaller_terminal_gets_a_note_instead) {
  const auto [w, h] = GetParam();
  const sim::Screen screen = sim::tui_layout(filling(), {}, w, h);
  const std::string note = "terminal too small: 80 x 24 needed";
  // The note itself is cut to the width. It has 34 characters, so at 40 columns it is whole, and
  // at 1 column just "t" remains. substr accepts a count beyond the end, so wide screens need no
  // special case.
  EXPECT_TRUE(screen.row(0).starts_with(note.substr(0, static_cast<std::size_t>(w)))) << screen.row(0);
  EXPECT_EQ(row_of(screen, "Pumpe"), -1);
}

// The first two sizes miss the limit by a single column and a single row, so each dimension is
// tested by itself.
INSTANTIATE_TEST_SUITE_P(Table, TuiLayoutTooSmall,
                         ::testing::Values(SizeCase{79, 24}, SizeCase{80, 23}, SizeCase{40, 10}, SizeCase{1, 1}));

// The controls are, in order, the speed, whether the run is paused, whether the speed is held
// fixed, and the console line being typed, which is empty in these cases.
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
  // Row 22 is the time row of a 24-row screen. As only its beginning is compared, a case lists as
  // much of the row as it wants to fix.
  EXPECT_TRUE(screen.row(22).starts_with(GetParam().shows)) << screen.row(22);
}

// Speed 0 stands for running as fast as possible and is shown as "fast". With a fixed speed the
// row must lose the hint "+/- speed", since those keys do nothing then. After the end, q is the
// first key offered, directly after "ended".
INSTANTIATE_TEST_SUITE_P(
    Table, TuiLayoutStatus,
    ::testing::Values(StatusCase{{1, false, false, {}}, false, "t 12.3 / 60.0 s  x1  running"},
                      StatusCase{{0.25, true, false, {}}, false, "t 12.3 / 60.0 s  x0.25  PAUSED"},
                      StatusCase{{20, false, false, {}}, false, "t 12.3 / 60.0 s  x20  running"},
                      StatusCase{{0, false, false, {}}, false, "t 12.3 / 60.0 s  fast  running"},
                      StatusCase{{1, false, true, {}}, false,
                                 "t 12.3 / 60.0 s  x1 fixed  running  space key  t touch  p pause  q quit"},
                      StatusCase{{1, false, false, {}}, true, "t 12.3 / 60.0 s  x1  ended  q quit"}));

TEST(TuiLayout, ascii_glyphs_leave_no_byte_outside_ascii_and_control_bytes_show_visibly) {
  sim::TuiState state = filling();
  // Neither byte is printable ASCII: 0x81 lies above the range and 0x07 is a control code. Both
  // must come out as four visible characters, such as \x81.
  state.console = "ok\x81\x07";
  const sim::Screen screen = sim::tui_layout(state, {}, 80, 24, sim::Glyphs::ascii);
  for (int y = 0; y < 24; ++y) {
    for (int x = 0; x < 80; ++x) {
      // The cast matters where char is signed: a byte such as 0x81 would be negative there, hence
      // below 0x80, and the check would pass wrongly.
      for (const char c : screen.at(x, y).glyph) EXPECT_LT(static_cast<unsigned char>(c), 0x80) << x << "," << y;
    }
  }
  EXPECT_EQ(screen.row(17), "console ok\\x81\\x07");
  EXPECT_EQ(screen.row(0).substr(0, 1), "+");
}

// ---- what the view follows ----------------------------------------------------------
sim::FrameEvent frame(std::vector<std::uint8_t> bytes, std::string_view source = "display") {
  // The two leading fields are 0 because the tests using this helper do not look at them. The
  // source decides how a frame is listed: "display" frames stand without a prefix, the others
  // carry their source's name.
  return sim::FrameEvent{0, 0, std::move(bytes), source};
}

// One TuiState is filled again and again on purpose. fill() therefore has to clear what no longer
// holds, not merely add what is new.
TEST(TuiFeed, follows_the_display_faults_as_they_switch_and_one_shots_for_a_second) {
  sim::TuiFeed feed;
  sim::TuiState state;
  // An event holds the moment, the fault's name, whether it switches on, and a value whose meaning
  // depends on the name: the error code for "error", a rate for "noise", a number of bytes for
  // "overlong".
  feed.on_fault({simchip::from_ms(0), "error", true, 0x1a});
  feed.on_fault({simchip::from_ms(3000), "silence", true, 0});
  feed.on_fault({simchip::from_ms(6000), "garbage", true, 40});
  feed.on_fault({simchip::from_ms(8000), "noise", true, 200});
  feed.fill(state, simchip::from_ms(8000));
  EXPECT_TRUE(state.silence);
  EXPECT_EQ(state.error, std::optional<std::uint8_t>(0x1a));
  EXPECT_EQ(state.noise, 200);
  EXPECT_TRUE(state.one_shots.empty()) << "garbage at 6 s is gone by 8 s";
  // A one-shot fault has no event that switches it off, so its age decides. Sent at 13 000 ms, it
  // is still shown at 13 999 and gone at 14 000: the second includes its start and excludes its
  // end.
  feed.on_fault({simchip::from_ms(13000), "overlong", true, 150});
  feed.fill(state, simchip::from_ms(13999));
  EXPECT_EQ(state.one_shots, (std::vector<std::string>{"overlong 150"}));
  feed.fill(state, simchip::from_ms(14000));
  EXPECT_TRUE(state.one_shots.empty());
  // The switched faults stay until an event with false arrives. After that the error must be
  // empty, not 0, because 00 is a valid error code.
  for (const char* fault : {"error", "silence", "noise"}) feed.on_fault({simchip::from_ms(15000), fault, false, 0});
  feed.fill(state, simchip::from_ms(15000));
  EXPECT_FALSE(state.silence);
  EXPECT_FALSE(state.error);
  EXPECT_EQ(state.noise, 0);
}

TEST(TuiFeed, keeps_the_last_frames_with_a_fault_s_bytes_in_a_row_as_one) {
  sim::TuiFeed feed;
  sim::TuiState state;
  feed.on_frame(frame({0x1a, 0xff, 0xff, 0xff}));
  // Twelve noise frames of one byte each, with nothing between them, must become one entry. It
  // lists the first eight bytes and then the total, so a long burst cannot push the display's
  // other frames out of the list.
  for (std::uint8_t b = 0; b < 12; ++b) feed.on_frame(frame({b}, "noise"));
  feed.on_frame(frame(std::vector<std::uint8_t>(150, 0x41), "overlong"));
  feed.on_frame(frame({0x66, 0x00, 0xff, 0xff, 0xff}));
  feed.fill(state, 0);
  // The entries run from oldest to newest. The 150-byte frame is shortened in the same way as the
  // joined noise, although it arrived as one frame.
  EXPECT_EQ(state.frames, (std::vector<std::string>{"1a ff ff ff", "noise: 00 01 02 03 04 05 06 07 (12 bytes)",
                                                    "overlong: 41 41 41 41 41 41 41 41 (150 bytes)",
                                                    "66 00 ff ff ff"}));
  // These frames come from the display, so they are not joined even though they follow one another
  // directly. They overfill the list, and the oldest entries have to go. The last one sent has i =
  // 19, which is 13 in hex.
  for (int i = 0; i < 20; ++i) feed.on_frame(frame({static_cast<std::uint8_t>(i), 0xff, 0xff, 0xff}));
  feed.fill(state, 0);
  // Asserted because back() on an empty list would be undefined.
  ASSERT_EQ(state.frames.size(), sim::TuiFeed::kFramesKept);
  EXPECT_EQ(state.frames.back(), "13 ff ff ff");
}

struct TouchCase {
  const char* name;
  std::vector<std::pair<int, std::string>> actions;  // ms, text
  int at_ms;
  std::string touched;
  friend void PrintTo(const TouchCase& c, std::ostream* os) { *os << c.name; }
};

class TuiTouch : public ::testing::TestWithParam<TouchCase> {};

TEST_P(TuiTouch, a_touch_is_shown_while_it_lasts) {
  sim::TuiFeed feed;
  // Actions go in the order given, as in a run. fill() is called once afterwards, with the moment
  // at which the view is drawn.
  for (const auto& [ms, text] : GetParam().actions) feed.on_action({simchip::from_ms(static_cast<std::uint64_t>(ms)), 0, text});
  sim::TuiState state;
  feed.fill(state, simchip::from_ms(static_cast<std::uint64_t>(GetParam().at_ms)));
  EXPECT_EQ(state.touched, GetParam().touched);
}

// A plain touch lasts 100 ms with its end excluded: one at 16 000 ms is shown at 16 099 and no
// longer at 16 100. With "press" it has no time limit and stays until a release names the same
// component, so releasing "fuellstand" leaves "startBtn" touched.
INSTANTIATE_TEST_SUITE_P(
    Table, TuiTouch,
    ::testing::Values(TouchCase{"click_at_its_start", {{16000, "touch startBtn"}}, 16000, "startBtn"},
                      TouchCase{"click_within_100_ms", {{16000, "touch startBtn"}}, 16099, "startBtn"},
                      TouchCase{"click_over_after_100_ms", {{16000, "touch startBtn"}}, 16100, ""},
                      TouchCase{"press_held", {{1000, "touch fuellstand press"}}, 50000, "fuellstand"},
                      TouchCase{"press_released", {{1000, "touch startBtn press"}, {2000, "touch startBtn release"}}, 2000, ""},
                      TouchCase{"release_of_another_leaves_it",
                                {{1000, "touch startBtn press"}, {2000, "touch fuellstand release"}}, 2000, "startBtn"},
                      TouchCase{"not_a_touch", {{1000, "key press"}}, 1000, ""}));

// on_action() raises the flag and fill() lowers it. Whoever asks whether a touch is pending must
// therefore ask before filling the state, or the answer is already false.
TEST(TuiFeed, a_touch_asks_for_a_drawing_once) {
  sim::TuiFeed feed;
  sim::TuiState state;
  EXPECT_FALSE(feed.touch_pending());
  feed.on_action({simchip::from_ms(10), 0, "touch startBtn"});
  EXPECT_TRUE(feed.touch_pending());
  feed.fill(state, simchip::from_ms(10));
  EXPECT_FALSE(feed.touch_pending());
}

TEST(TuiFeed, follows_the_line_overrides_by_name_or_pin_in_the_order_of_the_lines) {
  sim::TuiFeed feed;
  for (const char* text : {"set level3 low", "set PC6 high", "set key open", "set level5 low", "set level5 plant",
                           "plant level 3 l"}) {
    feed.on_action({0, 1, text});
  }
  sim::TuiState state;
  feed.fill(state, 0);
  using M = sim::action::LineMode;
  EXPECT_EQ(state.overrides, (std::vector<std::pair<simchip::Pin, M>>{
                                 {sim::kLevelPins[0], M::high}, {sim::kLevelPins[3], M::low}, {sim::kKeyPin, M::open}}));
}

TEST(TuiFeed, keeps_the_console_text_and_the_last_command) {
  sim::TuiFeed feed;
  feed.on_serial_text({sim::Usart::console, 0, 0, "Kelvora V01\r\n"});
  // Text from the other serial port must not be mixed into the console's.
  feed.on_serial_text({sim::Usart::echo, 0, 0, "echo"});
  feed.on_command({0, 0, "sendme"});
  // A later command replaces the earlier one; no list is kept.
  feed.on_command({0, 0, "fuellstand.val=3"});
  sim::TuiState state;
  feed.fill(state, 0);
  EXPECT_EQ(state.console, "Kelvora V01\r\n");
  EXPECT_EQ(state.last_command, "fuellstand.val=3");
}

// ---- the display's line, the touch, the description -------------------------------------
// The run of hostile_display.scn with everything it does to the display on at once.
sim::TuiState hostile() {
  // Building on filling() keeps the page and the plant the same, so differences in the picture
  // come from the fields set below.
  sim::TuiState s = filling();
  s.scenario = "sim/scenarios/hostile_display.scn";
  s.description =
      "A hostile display: it answers every command with an error, then falls\n"
      "silent, sends random bytes, line noise, an over-long frame, bytes of value\n"
      "0x81 and stray touch events, while the operator runs a dosing cycle. The\n"
      "controller does not depend on the display's answers: the cycle must run\n"
      "as with a friendly display, to the same moments as dosing_cycle.scn.";
  s.silence = true;
  s.error = 0x1a;
  s.noise = 200;
  // One-shots, and the frames below, are given as the finished text that TuiFeed would produce, so
  // the layout is tested without the feed.
  s.one_shots = {"byte81 5"};
  s.overrides = {{sim::kLevelPins[3], sim::action::LineMode::low}};
  s.frames = {"1a ff ff ff", "noise: 3f 00 (2 bytes)", "byte81: 81 81 81 81 81", "65 00 81 01 ff ff ff"};
  return s;
}

TEST(TuiLayout, the_display_line_shows_the_hostile_faults_and_the_newest_frames) {
  const sim::Screen screen = sim::tui_layout(hostile(), {}, 80, 24);
  const int y = row_of(screen, "faults ");
  ASSERT_GT(y, 0);
  // This row is exactly 80 cells wide. The text up to and including "received " takes 66 and
  // leaves 14 for the newest frame, which needs 20. So 13 of its characters are shown, followed by
  // the mark of the cut.
  EXPECT_EQ(screen.row(y),
            "faults silence error 1a noise 200/s byte81 5 level3 low  received 65 00 81 01 f…")
      << "the newest frame, cut";
  EXPECT_EQ(screen.at(column_of(screen, y, "error 1a"), y).style, sim::Style::warning);
  EXPECT_EQ(screen.at(column_of(screen, y, "level3"), y).style, sim::Style::warning);
  // Wider, older frames come in before the newest, oldest first, as far as they fit whole.
  const sim::Screen wide = sim::tui_layout(hostile(), {}, 132, 30);
  // At 132 columns, 66 cells are left. The newest frame takes 20, and the one before it 22 plus 3
  // for the separator, which makes 45. The noise entry would need another 25, 70 in total, so it
  // is left out whole.
  EXPECT_TRUE(wide.row(row_of(wide, "faults ")).ends_with("level3 low  received byte81: 81 81 81 81 81 | 65 00 81 01 ff ff ff"))
      << wide.row(row_of(wide, "faults "));
  // At 200 columns there are 134 cells. The four frames with their separators need 84, so the
  // whole list fits.
  const sim::Screen wider = sim::tui_layout(hostile(), {}, 200, 30);
  EXPECT_TRUE(wider.row(row_of(wider, "faults ")).ends_with(
      "received 1a ff ff ff | noise: 3f 00 (2 bytes) | byte81: 81 81 81 81 81 | 65 00 81 01 ff ff ff"))
      << wider.row(row_of(wider, "faults "));
}

TEST(TuiLayout, the_newest_frame_is_shown_when_the_line_has_room_for_it_alone) {
  sim::TuiState state = filling();
  state.frames = {"66 00 ff ff ff", "1a ff ff ff"};
  const sim::Screen screen = sim::tui_layout(state, {}, 80, 24);
  // With no fault on, the text before the frames takes 22 cells, and both frames fit: 22 + 14 + 3
  // + 11 = 50 of 80. The newest still stands last.
  EXPECT_EQ(screen.row(row_of(screen, "faults ")), "faults none  received 66 00 ff ff ff | 1a ff ff ff");
}

TEST(TuiLayout, the_hostile_description_is_shown_whole_at_80_by_24) {
  const sim::Screen screen = sim::tui_layout(hostile(), {}, 80, 24);
  const int first = row_of(screen, "hostile_display.scn  A hostile display");
  ASSERT_GT(first, 0);
  EXPECT_EQ(first, box_bottom(screen) + 4);
  std::string shown;
  // The description is wrapped at words, so a phrase may be split between two rows. Joining the
  // rows with a blank makes it searchable again. Row 22 is the time row, where the description
  // must have ended.
  for (int y = first; y < 22; ++y) shown += screen.row(y) + " ";
  EXPECT_NE(shown.find("to the same moments as dosing_cycle.scn."), std::string::npos) << shown;
  // The search covers the description's rows alone, because the faults row above them does end in
  // this mark at 80 columns.
  EXPECT_EQ(shown.find("…"), std::string::npos);
  EXPECT_GE(box_bottom(screen), 13);
  for (const char* part : {"Start", "lamp", "after-run"}) EXPECT_LT(row_of(screen, part), box_bottom(screen)) << part;
}

TEST(TuiLayout, a_description_longer_than_its_rows_ends_in_the_mark_of_a_cut) {
  sim::TuiState state = hostile();
  // Doubling the text makes it need more than the five rows it can get: 24 rows less the five
  // fixed ones and the boxes' minimum of fourteen.
  state.description += "\n" + state.description;
  const sim::Screen screen = sim::tui_layout(state, {}, 80, 24);
  EXPECT_EQ(box_bottom(screen), 13) << "the boxes keep their rows";
  EXPECT_TRUE(screen.row(21).ends_with(" …")) << screen.row(21);
  // The cut description must not spill into the time row.
  EXPECT_EQ(screen.row(22).substr(0, 2), "t ");
}

TEST(TuiLayout, a_touch_is_marked_on_the_page) {
  sim::TuiState state = filling();
  const sim::Screen untouched = sim::tui_layout(state, {}, 80, 24);
  // The position is taken from the untouched picture and used again for the touched one, so the
  // test also fails if a touch moves the button.
  const int y = row_of(untouched, "Start");
  const int x = column_of(untouched, y, "Start");
  EXPECT_EQ(untouched.at(x, y).style, sim::Style::button);
  EXPECT_EQ(row_of(untouched, "touched"), -1);
  state.touched = "startBtn";
  const sim::Screen touched = sim::tui_layout(state, {}, 80, 24);
  EXPECT_EQ(touched.at(x, y).style, sim::Style::pressed);
  // One cell up and to the left of the label lies the button's frame, which has to change along
  // with the text.
  EXPECT_EQ(touched.at(x - 1, y - 1).style, sim::Style::pressed) << "the button's frame";
  // The word beside the button marks the touch by text as well, not by style alone.
  EXPECT_NE(touched.row(y).find("│ touched"), std::string::npos) << touched.row(y);
}

// ---- the summary at the end ----------------------------------------------------------
sim::CycleRecord cycle(int pump_on_ms) {
  sim::CycleRecord c;
  // Times are offsets from the moment the pump starts, so cycles made with different starts have
  // the same durations.
  const auto at = [&](int ms) { return simchip::from_ms(static_cast<std::uint64_t>(pump_on_ms + ms)); };
  c.pump_on = at(0);
  // The argument is in millionths of a litre: 95 440 000 appears in the table as 95.44.
  c.coarse_closed = sim::ValveClosing{at(15950), sim::litres(95'440'000)};
  c.fine_closed = sim::ValveClosing{at(42550), sim::litres(122'050'000)};
  c.pump_off = sim::ValveClosing{at(43520), sim::litres(122'050'000)};
  c.blowout_start = at(46590);
  // The blowout's length is the difference of the two moments, 49 600 - 46 590 = 3010 ms, shown as
  // 3.01s.
  c.blowout_end = at(49600);
  c.afterrun_steps = 3;
  return c;
}

sim::TuiState ended(std::size_t cycles, std::size_t failures) {
  sim::TuiState state = filling();
  state.finished = true;
  state.now = simchip::from_ms(60'000);
  sim::TuiSummary s;
  s.dosed_litres = 122.348;
  s.end_litres = 122.348;
  s.afterrun_offset = static_cast<int>(3 * cycles);
  // The starts are 50 s apart: 1.02 s, 51.02 s and so on. With many cycles they run far past the
  // end time of 60 s, which does not matter here, as they merely fill the table.
  for (std::size_t i = 0; i < cycles; ++i) s.cycles.push_back(cycle(1020 + static_cast<int>(i) * 50'000));
  s.expectations_held = 14;
  for (std::size_t i = 0; i < failures; ++i) s.failures.push_back(fmt::format("line {}: expected pump low", 20 + i));
  state.summary = s;
  return state;
}

TEST(TuiLayout, at_the_end_the_summary_takes_the_boxes_place_cycle_table_first) {
  const sim::Screen screen = sim::tui_layout(ended(1, 2), {}, 80, 24);
  EXPECT_EQ(row_of(screen, "Pumpe"), -1);
  EXPECT_EQ(row_of(screen, " summary at 60.00s "), 0);
  // The table's times count from the start of the run: the pump starts at 1020 ms, and the coarse
  // valve closes 15 950 ms later, at 16.97s. The litres beside a time are the tank's content at
  // that moment.
  expect_rows(screen, 1,
              {"│ dosed 122.348 l (tank 0.000 l -> 122.348 l), after-run offset 3              │",
               "│           pump  coarse closed    fine closed      pump off      blow- after- │",
               "│ cycle       on       at tank l       at tank l       at tank l    out    run │",
               "│     1    1.02s   16.97s  95.44   43.57s 122.05   44.54s 122.05  3.01s   +3 l │",
               "│ expectations: 14 held, 2 failed                                              │",
               "│   line 20: expected pump low                                                 │",
               "│   line 21: expected pump low                                                 │"});
  // Column 2 is the first letter after the border and a blank, and row 5 is the line of
  // expectations. It is a warning here because two of them failed.
  EXPECT_EQ(screen.at(2, 5).style, sim::Style::warning);
  // After the end the row of fault keys is empty, since those keys no longer do anything.
  expect_rows(screen, 22, {"t 60.0 / 60.0 s  x1  ended  q quit (the summary is printed then)", ""});
}

struct FitCase {
  std::size_t cycles;
  std::size_t failures;
  int width, height;
  friend void PrintTo(const FitCase& c, std::ostream* os) {
    *os << c.cycles << " cycles " << c.failures << " failures " << c.width << "x" << c.height;
  }
};

class TuiSummaryFit : public ::testing::TestWithParam<FitCase> {};

// Whatever the run, the summary fits in the box: its count of expectations
// always, the cycles and failures as far as they go, with how many more.
TEST_P(TuiSummaryFit, fits_the_screen_saying_what_did_not_fit) {
  const FitCase& c = GetParam();
  const sim::Screen screen = sim::tui_layout(ended(c.cycles, c.failures), {}, c.width, c.height);
  const int bottom = box_bottom(screen);
  const int count = row_of(screen, "expectations: 14 held");
  ASSERT_GT(count, 0);
  EXPECT_LT(count, bottom);
  // Rows 0 to 3 hold the title, the totals and the two heading rows, so the first cycle belongs in
  // row 4 even if most of the table is left out.
  EXPECT_EQ(row_of(screen, "│     1    1.02s"), 4) << "the first cycle first";
  // Both are -1 when everything fitted. The branches below use that to choose what must hold.
  const int more_cycles = row_of(screen, "more cycles");
  const int more_failed = row_of(screen, "more failed");
  int cycle_rows = 0;
  int failure_rows = 0;
  for (int y = 0; y <= bottom; ++y) {
    // A cycle's row is recognised by the border, a whole number and then a time with two decimals
    // and an "s". The headings and the failure texts do not match. The comparison's true or false
    // is added as 1 or 0.
    cycle_rows += std::regex_search(screen.row(y), std::regex("^│ +[0-9]+ +[0-9]+\\.[0-9]{2}s "));
    failure_rows += screen.row(y).find("expected pump low") != std::string::npos;
  }
  if (more_cycles > 0) {
    EXPECT_LT(more_cycles, count);
    // The rows shown and the number in this line must add up to the whole: with 3 of 100 cycles
    // visible it would have to say "97 more cycles". Counting the rows avoids tying the test to
    // how many fit at a given size.
    EXPECT_NE(screen.row(more_cycles).find(fmt::format("{} more cycles", c.cycles - static_cast<std::size_t>(cycle_rows))),
              std::string::npos)
        << screen.row(more_cycles);
  } else {
    EXPECT_EQ(static_cast<std::size_t>(cycle_rows), c.cycles);
  }
  if (more_failed > 0) {
    // The failures are listed below the count of expectations, so their "more" line has to follow
    // it and still lie inside the box.
    EXPECT_GT(more_failed, count);
    EXPECT_LT(more_failed, bottom);
    EXPECT_NE(screen.row(more_failed).find(fmt::format("{} more failed", c.failures - static_cast<std::size_t>(failure_rows))),
              std::string::npos);
  } else {
    EXPECT_EQ(static_cast<std::size_t>(failure_rows), c.failures);
  }
  EXPECT_EQ(screen.at(c.width - 1, bottom).glyph, "┘");
}

// Few and many cycles are combined with few and many failures, so that either list alone, or both
// together, exceed the box. The larger screens check that the extra room is used consistently.
INSTANTIATE_TEST_SUITE_P(Table, TuiSummaryFit,
                         ::testing::Values(FitCase{1, 0, 80, 24}, FitCase{5, 3, 80, 24}, FitCase{100, 0, 80, 24},
                                           FitCase{100, 650, 80, 24}, FitCase{1, 650, 80, 24},
                                           FitCase{100, 650, 132, 43}, FitCase{3, 4, 200, 60}));

TEST(TuiLayout, a_run_without_a_cycle_says_so) {
  const sim::Screen screen = sim::tui_layout(ended(0, 0), {}, 80, 24);
  EXPECT_GT(row_of(screen, "no cycle: the pump never ran"), 0);
  // The note stands where the table would be, above the expectations. Their count must appear even
  // when nothing failed.
  EXPECT_GT(row_of(screen, "expectations: 14 held, 0 failed"), row_of(screen, "no cycle"));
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

// The digits stop at 6 because there are seven level lines, 0 to 6; the digit is passed along as
// the line's number. Escape and Enter mean nothing here, as they work just while a console line is
// open.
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

// Only the texts are compared. The other fields of an action are dropped, but the order is kept.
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
  // key_command() returns an optional, and it may be dereferenced unchecked here because both keys
  // are bound.
  for (const int key : {' ', 't', ' ', ' '}) sim::apply(*sim::key_command(key), control, state);
  EXPECT_EQ(texts(control.take_actions()),
            (std::vector<std::string>{"key press", "touch startBtn", "key release", "key press"}));
  // Space was pressed three times, so the key ends up held. That must still be true after the
  // actions have been taken, as the next space depends on it.
  EXPECT_TRUE(control.key_held());
  sim::apply({VC::touch_button}, control, sim::TuiState{});  // a page without a button
  // Taking the actions earlier emptied the queue, so anything found now could come only from the
  // touch without a button.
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
  // This has to come before the commands, because it is what makes them have no effect on the
  // speed.
  if (GetParam().fixed) control.hold_speed();
  for (const sim::ViewCommand c : GetParam().commands) sim::apply({c}, control, sim::TuiState{});
  EXPECT_DOUBLE_EQ(control.speed(), GetParam().speed);
}

// Doubling and halving are exact in a double. Speed 0 must stay 0 and not turn into a slow, paced
// run.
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
  // One object takes the whole string, since an open console line lives in it from one key to the
  // next. In "csent", delete, "d", return, the c opens the line, delete removes the t, and "send"
  // goes out with its carriage return.
  sim::TuiKeys keys;
  // Without the cast, the bytes of a UTF-8 character could reach key() as negative numbers where
  // char is signed. The state is not refilled between keys, so the switches act on what the view
  // showed at the start.
  for (const char k : GetParam().keys) keys.key(static_cast<unsigned char>(k), control, state);
  EXPECT_EQ(texts(control.take_actions()), GetParam().actions);
}

const auto kNothing = [](sim::TuiState&) {};
// Being at namespace scope, it can be used in the cases' lambdas without a capture.
const simchip::Pin kLevel3 = sim::kLevelPins[3];

// A level line goes from the plant to low, then high, then back to the plant; an open line returns
// to the plant at once. The string with \x7f is split in two because the following d is a hex
// digit and would be read as part of the escape. The two bytes of the UTF-8 letter must disappear
// with a single delete.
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
  // The typed line is handed to the layout through the controls, not through the state, since it
  // belongs to the view and not to the run.
  const sim::Screen screen = sim::tui_layout(state, {1, false, false, keys.typing()}, 80, 24);
  // The console line takes the place of the fault keys in the last row, because those keys are
  // text while it is open. The underscore marks where the next character goes.
  EXPECT_EQ(screen.row(23), "console> ab_  Enter sends  Esc drops");
  state.finished = true;
  // A fresh object has no console line open, so q arrives as a command. The first one is still in
  // the middle of "ab".
  sim::TuiKeys after;
  after.key('q', control, state);
  EXPECT_TRUE(control.quit_requested());
}

// ---- which view ------------------------------------------------------------------------
struct ChoiceCase {
  // Empty means that no view was asked for. The last field says whether a note must explain the
  // choice.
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

// Without a request, output that is no terminal gets the log silently, while a terminal that is
// too small gets it with a note. An explicit "tui" that cannot be met is explained in both
// situations. "log" and "none" are taken as asked, even at 10 x 5.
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

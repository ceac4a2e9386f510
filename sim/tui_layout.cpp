/*
 * Keeps the state behind a terminal view of the simulation, draws it into a grid of character
 * cells and turns key presses into control calls. TuiFeed gathers events between snapshots;
 * tui_state copies the simulation's values into a TuiState and has the feed fill in the rest;
 * tui_layout draws that snapshot, and the drawing functions read nothing but their arguments. In
 * the other direction TuiKeys::key either collects a console line or maps a key through
 * key_command to apply, which acts on LiveControl. Several toggles derive their new value from the
 * snapshot passed in, so that should be the one last shown. choose_view decides beforehand whether
 * this view or the log is used.
 */
#include "sim/tui_layout.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <span>

#include "sim/display/glossary.h"
#include "sim/live_control.h"
#include "sim/simulation.h"
#include "sim/text_util.h"
#include "sim/wiring.h"

namespace sim {

// Both sets list the same fields in the same order. The box, bar and lamp glyphs are one column
// wide because Screen::put stores each in a single cell; the cut mark is one cell here and three
// in ascii, so code that places it measures it with text_cells.
const Glyphs Glyphs::unicode{"─", "│", "┌", "┐", "└", "┘", "█", "░", "●", "○", "…"};
const Glyphs Glyphs::ascii{"-", "|", "+", "+", "+", "+", "#", ".", "*", "o", "..."};

// ---- what the view follows --------------------------------------------------------------
namespace {

// Bytes of a frame the frames line shows; the rest is counted.
constexpr std::size_t kFrameBytesShown = 8;

// A line mode as the scenario's `set` action writes it.
constexpr std::pair<std::string_view, action::LineMode> kLineModes[] = {
    {"low", action::LineMode::low}, {"high", action::LineMode::high},
    {"open", action::LineMode::open}, {"plant", action::LineMode::plant}};

// Gives nothing for a word outside the table, and on_action then ignores the whole action.
std::optional<action::LineMode> line_mode(std::string_view word) {
  for (const auto& [name, mode] : kLineModes) {
    if (name == word) return mode;
  }
  return std::nullopt;
}

std::string_view line_mode_name(action::LineMode mode) {
  for (const auto& [name, m] : kLineModes) {
    if (m == mode) return name;
  }
  return "plant";
}

}  // namespace

// Text from other ports is dropped, and each console event replaces the text before it.
void TuiFeed::on_serial_text(const SerialTextEvent& e) {
  if (e.usart == Usart::console) console_ = e.text;
}

void TuiFeed::on_command(const CommandEvent& e) { last_command_ = e.text; }

// Bytes a fault makes one after the other (noise comes a byte at a time) are
// one entry, the display's frames each one.
void TuiFeed::on_frame(const FrameEvent& e) {
  // Only the last entry can grow. Two bytes from one fault, then a display frame, then another
  // byte from that fault make three entries, which keeps the order of arrival visible.
  if (frames_.empty() || e.source == "display" || frames_.back().source != e.source) {
    // The oldest entry goes before the new one is added, so the list stays within kFramesKept.
    // Bytes that join the last entry push nothing out.
    if (frames_.size() == kFramesKept) frames_.erase(frames_.begin());
    frames_.push_back(Frame{std::string(e.source), {}, 0});
  }
  // Taken after the erase and push_back above, since either would leave an earlier reference
  // dangling.
  Frame& frame = frames_.back();
  // The inner min keeps this unsigned subtraction from wrapping. With 6 bytes held and 5 arriving,
  // room is 2: the head fills up to 8 while the count below goes to 11.
  const std::size_t room = kFrameBytesShown - std::min(kFrameBytesShown, frame.head.size());
  frame.head.insert(frame.head.end(), e.bytes.begin(), e.bytes.begin() + static_cast<std::ptrdiff_t>(std::min(room, e.bytes.size())));
  frame.bytes += e.bytes.size();
}

// The count appears only when bytes were left out: an entry of 11 bytes shows its first 8 and then
// "(11 bytes)". Display frames carry no source name, other entries do.
std::string TuiFeed::Frame::text() const {
  std::string out = source == "display" ? std::string() : source + ": ";
  out += to_hex(head);
  if (head.size() < bytes) out += fmt::format(" ({} bytes)", bytes);
  return out;
}

// Touches and line overrides, from the action as the scenario writes it (a
// live view's actions are written so too).
void TuiFeed::on_action(const ActionEvent& e) {
  // The words are views, so a name that has to outlive this call is copied into a string below.
  const std::vector<std::string_view> words = split_words(e.text);
  if (words.size() >= 2 && words[0] == "touch") {
    const std::string_view kind = words.size() > 2 ? words[2] : "";
    if (kind == "release") {
      // Releasing a component other than the one being touched leaves the current touch alone.
      if (touched_ == words[1]) touch_until_ = 0;
      return;
    }
    touched_ = std::string(words[1]);
    // A press has no end of its own and lasts until its release sets the time to 0. Any other
    // touch runs out kTouchLength after the action's time.
    touch_until_ = kind == "press" ? std::numeric_limits<Ticks>::max() : e.at + Simulation::kTouchLength;
    // Stays set until the next fill, so it tells that a touch has come since the last snapshot.
    touch_pending_ = true;
    return;
  }
  if (words.size() == 3 && words[0] == "set") {
    const std::optional<Pin> pin = parse_pin(words[1]);
    const std::optional<action::LineMode> mode = line_mode(words[2]);
    // An unknown pin or mode leaves the overrides as they were.
    if (!pin || !mode) return;
    // The pin's old entry goes first, so a pin has at most one. Mode "plant" ends here: no entry
    // means the plant drives the line, which is also how apply reads a missing pin.
    std::erase_if(overrides_, [&](const auto& entry) { return entry.first == *pin; });
    if (*mode != action::LineMode::plant) {
      overrides_.emplace_back(*pin, *mode);
      // Ordered by plant line, so the faults line lists the overrides alike whatever order they
      // were set in.
      std::ranges::sort(overrides_, {}, [](const auto& entry) { return plant_line_index(entry.first); });
    }
  }
}

// Silence, error and noise are states that hold until switched off. Any other fault is an event:
// it is listed with its time and expires in fill, and e.on plays no part.
void TuiFeed::on_fault(const FaultEvent& e) {
  if (e.fault == "silence") {
    silence_ = e.on;
  } else if (e.fault == "error") {
    // An empty optional means no error is being answered, which keeps an error code of 0 distinct
    // from none. Only the low eight bits of the amount are kept.
    error_ = e.on ? std::optional(static_cast<std::uint8_t>(e.amount)) : std::nullopt;
  } else if (e.fault == "noise") {
    noise_ = e.on ? e.amount : 0;
  } else {
    one_shots_.push_back(OneShot{e.at, fmt::format("{} {}", e.fault, e.amount)});
  }
}

// Not a plain copy: it also drops expired one-shots and clears the pending touch, so each call
// uses these up. `now` has to be on the same clock as the events' times.
void TuiFeed::fill(TuiState& state, Ticks now) {
  state.console = console_;
  state.last_command = last_command_;
  state.silence = silence_;
  state.error = error_;
  state.noise = noise_;
  // Done before the copy below, so an expired one-shot does not reach the snapshot. The limit is
  // exclusive: one made at tick 100 is gone at tick 100 + kOneShotShown.
  std::erase_if(one_shots_, [&](const OneShot& o) { return now >= o.at + kOneShotShown; });
  // Cleared first, as the frames are below, so that filling the same state again replaces the
  // entries and does not double them.
  state.one_shots.clear();
  for (const OneShot& o : one_shots_) state.one_shots.push_back(o.text);
  state.overrides = overrides_;
  state.frames.clear();
  for (const Frame& f : frames_) state.frames.push_back(f.text());
  // An expired touch gives an empty name, which draw_page takes as no touch. touched_ itself may
  // keep the old name; touch_until_ decides.
  state.touched = now < touch_until_ ? touched_ : std::string();
  touch_pending_ = false;
}

// ---- snapshot ------------------------------------------------------------------------
TuiSummary tui_summary(const Summary& summary, std::string_view origin) {
  TuiSummary s;
  s.dosed_litres = to_litres(summary.delivered());
  s.start_litres = to_litres(summary.start_level());
  s.end_litres = to_litres(summary.end_level());
  s.afterrun_offset = summary.afterrun_offset();
  s.cycles = summary.cycles();
  for (const ExpectationResult& e : summary.expectations()) {
    if (e.held) {
      ++s.expectations_held;
    } else {
      // The scenario's file is named on the screen already: "line 12: expected ...".
      const std::string prefix = std::string(origin) + ":";
      s.failures.push_back(e.message.starts_with(prefix) ? "line " + e.message.substr(prefix.size()) : e.message);
    }
  }
  return s;
}

// Copies what the view needs, so drawing works without the simulation. The feed is not const
// because fill expires entries. The notes are not set here.
TuiState tui_state(const Simulation& sim, TuiFeed& feed, const Summary& summary, bool finished) {
  TuiState s;
  s.scenario = sim.scenario().origin;
  s.description = sim.scenario().description;
  s.now = sim.now();
  s.end = sim.end();
  s.screen_width = sim.display().project().width;
  s.screen_height = sim.display().project().height;
  s.page = sim.display().page();
  const Plant& plant = sim.plant();
  s.tank_litres = to_litres(plant.level());
  s.line_litres = to_litres(plant.line_content());
  s.dosed_litres = to_litres(plant.delivered());
  s.reading = plant.reading();
  s.afterrun_offset = summary.afterrun_offset();
  s.key = sim.key_pressed();
  s.pump = plant.actuator(Actuator::pump);
  s.coarse = plant.actuator(Actuator::coarse);
  s.fine = plant.actuator(Actuator::fine);
  s.blowout = plant.actuator(Actuator::blowout);
  s.lamp = plant.actuator(Actuator::lamp);
  // Needs s.now set already, since the feed judges touches and one-shots by it.
  feed.fill(s, s.now);
  s.finished = finished;
  // Set only once the run is over; its presence is what makes tui_layout draw the summary in place
  // of the page and the plant.
  if (finished) s.summary = tui_summary(summary, s.scenario);
  return s;
}

// ---- grid ------------------------------------------------------------------------------
std::string Screen::row(int y) const {
  // Trailing blanks are cut. On a row of blanks only, find_last_not_of gives npos, npos + 1 wraps
  // to 0, and the erase leaves an empty string.
  std::string out;
  for (int x = 0; x < width_; ++x) out += at(x, y).glyph;
  out.erase(out.find_last_not_of(' ') + 1);
  return out;
}

void Screen::put(int x, int y, std::string_view glyph, Style style) {
  // Counted before the bounds check, so writes that fall off the grid count too.
  ++writes_;
  // Clipping happens here, cell by cell, so callers may pass places outside the grid.
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  cells_[static_cast<std::size_t>(y * width_ + x)] = Cell{std::string(glyph), style};
}

// Draws one character per cell and stops at `max` cells or the right edge; a `max` of zero or less
// draws nothing. With a negative x the part left of the grid is skipped, not shifted.
void Screen::text(int x, int y, std::string_view s, Style style, int max) {
  int cell = 0;
  for (std::size_t i = 0; i < s.size() && cell < max && x + cell < width_; ++cell) {
    const auto lead = static_cast<unsigned char>(s[i]);
    // The lead byte gives the character's length: "ä" is C3 A4, and C3 lies between C0 and E0, so
    // it takes 2 bytes and one cell.
    std::size_t length = 1;
    if (lead >= 0xF0) {
      length = 4;
    } else if (lead >= 0xE0) {
      length = 3;
    } else if (lead >= 0xC0) {
      length = 2;
    }
    // A character cut off at the end of the string must not be read past it.
    length = std::min(length, s.size() - i);
    // Control bytes would move the terminal's cursor and spoil the grid, so they become "?". So do
    // a stray continuation byte and a lead byte left alone at the end, both of which have length 1
    // and are 0x80 or above.
    const bool control = length == 1 && (lead < 0x20 || lead >= 0x7F);
    put(x + cell, y, control ? std::string_view("?") : s.substr(i, length), style);
    i += length;
  }
}

// x1 and y1 are the last column and row of the box, not one past them. The edges leave out the
// corners, which are put last; in a box one row high the bottom corners replace the top ones.
void Screen::box(int x0, int y0, int x1, int y1, Style style, const Glyphs& g) {
  for (auto [x, end] = clip(x0 + 1, x1, width_); x < end; ++x) {
    put(x, y0, g.horizontal, style);
    put(x, y1, g.horizontal, style);
  }
  for (auto [y, end] = clip(y0 + 1, y1, height_); y < end; ++y) {
    put(x0, y, g.vertical, style);
    put(x1, y, g.vertical, style);
  }
  put(x0, y0, g.top_left, style);
  put(x1, y0, g.top_right, style);
  put(x0, y1, g.bottom_left, style);
  put(x1, y1, g.bottom_right, style);
}

// ---- layout ------------------------------------------------------------------------------
namespace {

// Both borders are included. The widest row beside the tank, the level line, starts at column 12
// and takes 18 cells, which ends it at column 29, short of the border at 33.
constexpr int kPlantWidth = 34;
// The boxes' rows at the least: the page's components and the plant's rows.
constexpr int kMinBoxRows = 14;
// Rows below the boxes besides the description: console, command, the
// display's line, the time and the keys of the fault switches.
constexpr int kFixedRows = 5;

// "Pumpe" -> "Pumpe (pump)" where the glossary knows the word.
std::string with_meaning(std::string_view word) {
  const auto english = display::english_meaning(word);
  return english ? fmt::format("{} ({})", word, *english) : std::string(word);
}

// Zero or less stands for no pacing and reads "fast". Otherwise 0.5 gives "x0.5" and 16 gives
// "x16".
std::string speed_text(const TuiControls& c) {
  if (c.speed <= 0) return "fast";
  if (c.speed >= 10) return fmt::format("x{:.0f}", c.speed);
  return fmt::format("x{:g}", c.speed);
}

// Cells a text takes (one per UTF-8 character).
int text_cells(std::string_view text) {
  // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx): "…" is three bytes and
  // counts as 1. For valid UTF-8 this agrees with the cells Screen::text uses.
  return static_cast<int>(std::ranges::count_if(text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Puts `text` at (x, y) and gives the column after it.
int put_text(Screen& screen, int x, int y, std::string_view text, Style style) {
  // The column counts the whole text even where the grid's edge cut it, so what follows lands off
  // the grid as well and does not overwrite the end of the row.
  screen.text(x, y, text, style);
  return x + text_cells(text);
}

void draw_page(Screen& screen, const TuiState& s, int right, int bottom, const Glyphs& g) {
  screen.box(0, 0, right, bottom, Style::frame, g);
  screen.text(2, 0, fmt::format(" display: page {} ({}) ", s.page.id, s.page.name), Style::frame);
  // right - 1 is the number of columns inside the frame. With right at 45 and a screen 480 wide,
  // 44 cells cover 480 units, and a component at 240 lands 22 cells in, at column 23. The max
  // avoids dividing by zero when a size is 0.
  const double sx = static_cast<double>(right - 1) / std::max(1, s.screen_width);
  const double sy = static_cast<double>(bottom - 1) / std::max(1, s.screen_height);
  // A place in cells, kept within a range where every sum below fits an int
  // (a project may give any size; what lies off the screen is clipped).
  static constexpr double kFarOff = 1 << 16;
  // The clamp comes before the cast because converting a double that does not fit an int is
  // undefined.
  const auto cells = [](double v) { return static_cast<int>(std::clamp(std::round(v), -kFarOff, kFarOff)); };
  for (const display::Component& c : s.page.components) {
    const int x = 1 + cells(c.place.x * sx);
    const int y = 1 + cells(c.place.y * sy);
    // At least one cell, so that a small component does not vanish when scaled down.
    const int w = std::max(1, cells(c.place.w * sx));
    const int h = std::max(1, cells(c.place.h * sy));
    const int mid = y + h / 2;
    const int room = right - x;  // cells to the box's right edge
    // The check for an empty name keeps a component without a name from counting as touched when
    // nothing is.
    const bool touched = !s.touched.empty() && c.name == s.touched;
    switch (c.kind) {
      case display::Kind::bar: {
        const int inner = std::max(1, w - 2);
        // The value is limited to 0 to 100 and multiplied in 64 bits, then rounded down: 45 with
        // 15 inner cells gives 6. The last cell fills only at 100.
        const auto filled = static_cast<int>(std::clamp<std::int64_t>(c.val, 0, 100) * inner / 100);
        screen.put(x, mid, g.vertical, Style::dim);
        for (auto [cx, end] = Screen::clip(x + 1, x + 1 + inner, screen.width()); cx < end; ++cx) {
          const bool on = cx - (x + 1) < filled;
          screen.put(cx, mid, on ? g.full : g.empty, on ? Style::on : Style::dim);
        }
        screen.put(x + inner + 1, mid, g.vertical, Style::dim);
        // Shows the value unclamped, so 120 reads "120%" above a bar that is merely full.
        screen.text(x, mid - 1, fmt::format("{} {}%", with_meaning(c.name), c.val), touched ? Style::pressed : Style::dim,
                    room);
        break;
      }
      case display::Kind::text:
        // Three rows centred on mid, whatever the scaled height, so the text has one row between
        // the borders. The button's box is built the same way.
        screen.box(x, mid - 1, x + w - 1, mid + 1, touched ? Style::pressed : Style::dim, g);
        screen.text(x + 1, mid, c.txt, Style::bold, w - 2);
        break;
      case display::Kind::indicator: {
        const bool on = c.val > 0;
        const std::string& label = c.label.empty() ? c.name : c.label;
        screen.put(x, mid, on ? g.lamp_on : g.lamp_off, on ? Style::on : Style::dim);
        // The label starts two cells after the lamp, so two come off the width. With w 12 and room
        // 5 it gets 3 cells and ends just before the frame.
        screen.text(x + 2, mid, label, touched ? Style::pressed : on ? Style::on : Style::normal, std::min(w, room) - 2);
        if (const auto english = display::english_meaning(label)) {
          screen.text(x + 2, mid + 1, *english, Style::dim, std::min(w, room) - 1);
        }
        break;
      }
      case display::Kind::button: {
        const Style style = touched ? Style::pressed : Style::button;
        screen.box(x, mid - 1, x + w - 1, mid + 1, style, g);
        // Blanks in the pressed style fill the button only while it is touched. This has to come
        // before the text, which it would otherwise wipe out.
        for (auto [cx, end] = Screen::clip(x + 1, x + w - 1, screen.width()); touched && cx < end; ++cx) {
          screen.put(cx, mid, " ", style);
        }
        const int length = text_cells(c.txt);
        // Centred: a text of 5 cells in a width of 12 starts 3 cells in. The offset is at least 1
        // to keep off the left border, and a longer text is cut to the inside width.
        screen.text(x + std::max(1, (w - length) / 2), mid, c.txt, style, w - 2);
        break;
      }
    }
    // Said in words too, for a terminal without colours.
    if (touched && x + w + 1 < right) screen.text(x + w + 1, mid, "touched", Style::pressed, right - (x + w + 1));
  }
}

void draw_plant(Screen& screen, const TuiState& s, int left, int bottom, const Glyphs& g) {
  const int right = left + kPlantWidth - 1;
  screen.box(left, 0, right, bottom, Style::frame, g);
  screen.text(left + 2, 0, " plant ", Style::frame);
  // The notes at the foot of the box, the tank above them, 0 to 130 litres
  // from bottom to top.
  const int notes_top = bottom - static_cast<int>(s.notes.size());
  // Row 0 is the frame and the tank's floor needs a row above the notes. With bottom at 13 and no
  // notes the tank has 11 rows, 1 to 11, with its floor on row 12.
  const int tank_rows = std::max(4, notes_top - 2);
  const int tank_left = left + 2;
  for (int r = 0; r < tank_rows; ++r) {
    // The level at the row's lower edge; the row fills once the tank is above it. With 11 rows
    // each stands for about 11.8 l, so 50 l fills the five rows whose edges are at 0, 11.8, 23.6,
    // 35.5 and 47.3.
    const double floor = (tank_rows - 1 - r) * 130.0 / tank_rows;
    screen.put(tank_left, 1 + r, g.vertical);
    screen.put(tank_left + 7, 1 + r, g.vertical);
    for (int i = 1; i < 7; ++i) screen.put(tank_left + i, 1 + r, s.tank_litres > floor ? g.full : " ", Style::water);
  }
  screen.put(tank_left, 1 + tank_rows, g.bottom_left);
  for (int i = 1; i < 7; ++i) screen.put(tank_left + i, 1 + tank_rows, g.horizontal);
  screen.put(tank_left + 7, 1 + tank_rows, g.bottom_right);

  const int x = left + 12;
  std::string lines;  // the seven level lines, level6 first: 1 pulled low
  // Highest bit first, so a reading of 5 shows as 0000101.
  for (int bit = 6; bit >= 0; --bit) lines += ((s.reading >> bit) & 1) != 0 ? '1' : '0';
  screen.text(x, 1, fmt::format("tank   {:8.2f} l", s.tank_litres), Style::bold);
  screen.text(x, 2, fmt::format("line   {:8.2f} l", s.line_litres));
  screen.text(x, 3, fmt::format("dosed  {:8.2f} l", s.dosed_litres));
  screen.text(x, 4, fmt::format("level  {:3d} {}", s.reading, lines));
  // The reading with the after-run offset added: 40 with an offset of 3 gives 43. The offset is
  // shown with its sign in the row below.
  screen.text(x, 5, fmt::format("effective {:3d} l", s.reading + s.afterrun_offset), Style::bold);
  screen.text(x, 6, fmt::format("after-run {:+3d} l", s.afterrun_offset));
  // The state is given as a word besides its colour, so it can be read on a terminal without
  // colours.
  auto state = [&](int row, const char* label, bool on, const char* on_text, const char* off_text) {
    screen.text(x, row, label);
    screen.text(x + 9, row, on ? on_text : off_text, on ? Style::on : Style::dim);
  };
  state(7, "key", s.key, "PRESSED", "released");
  state(8, "pump", s.pump, "ON", "off");
  state(9, "coarse", s.coarse, "OPEN", "closed");
  state(10, "fine", s.fine, "OPEN", "closed");
  state(11, "blowout", s.blowout, "OPEN", "closed");
  // Row 12 is the last inside a box of kMinBoxRows rows. Another row here needs that constant
  // raised, or it runs into the frame or the notes.
  state(12, "lamp", s.lamp, "ON", "off");
  int row = notes_top;
  for (const std::string& note : s.notes) {
    if (row >= bottom) break;
    screen.text(left + 2, row++, note, Style::bold, kPlantWidth - 4);
  }
}

// Works for a span as well as for a point in time: 2,500,000 microseconds give "2.50s".
std::string seconds(Ticks t) { return fmt::format("{:.2f}s", static_cast<double>(to_us(t)) / 1e6); }

// The cycle table: two header rows, then a row a cycle, in the same columns.
std::array<std::string, 2> cycle_header() {
  // The 15 of a group heading is a time column of 8, a blank and a level column of 6. These widths
  // have to change together with those in the second header and in cycle_row.
  return {fmt::format("{:>5} {:>8} {:^15} {:^15} {:^15} {:>6} {:>6}", "", "pump", "coarse closed", "fine closed",
                      "pump off", "blow-", "after-"),
          fmt::format("{:>5} {:>8} {:>8} {:>6} {:>8} {:>6} {:>8} {:>6} {:>6} {:>6}", "cycle", "on", "at", "tank l", "at",
                      "tank l", "at", "tank l", "out", "run")};
}

std::string cycle_row(std::size_t number, const CycleRecord& c) {
  auto closing = [](const std::optional<ValveClosing>& v) {
    // A closing that did not happen takes the same 15 cells as a time and a level, so the columns
    // after it stay in place.
    return v ? fmt::format("{:>8} {:6.2f}", seconds(v->at), to_litres(v->level)) : fmt::format("{:>15}", "-");
  };
  std::string blowout = "-";
  // A blow-out with a start but no end was still going when the record was taken and reads "open";
  // one without a start is a dash.
  if (c.blowout_start && c.blowout_end) {
    blowout = seconds(*c.blowout_end - *c.blowout_start);
  } else if (c.blowout_start) {
    blowout = "open";
  }
  const std::string afterrun = c.afterrun_steps > 0 ? fmt::format("+{} l", c.afterrun_steps) : "none";
  return fmt::format("{:>5} {:>8} {} {} {} {:>6} {:>6}", number, seconds(c.pump_on), closing(c.coarse_closed),
                     closing(c.fine_closed), closing(c.pump_off), blowout, afterrun);
}

// The end-of-run summary in the boxes' place: the cycle table first, then
// the expectations as a count with the failed ones listed. What does not fit
// ends in a line that says how much more there is.
void draw_summary(Screen& screen, const TuiState& state, int bottom, const Glyphs& g) {
  // The caller must have checked that the summary is set; tui_layout does.
  const TuiSummary& s = *state.summary;
  const int right = screen.width() - 1;
  const int inner = right - 2;
  screen.box(0, 0, right, bottom, Style::frame, g);
  screen.text(2, 0, fmt::format(" summary at {} ", seconds(state.now)), Style::frame);
  int row = 1;
  screen.text(2, row++, fmt::format("dosed {:.3f} l (tank {:.3f} l -> {:.3f} l), after-run offset {}", s.dosed_litres,
                                    s.start_litres, s.end_litres, s.afterrun_offset), Style::bold, inner);
  // Rows for the table's body and for the failures, within the box.
  const int room = std::max(0, bottom - row - 3);  // less the header and the expectations' count
  // At least 1, because the line saying that there was no cycle needs a row too.
  const int cycles = std::max<int>(1, static_cast<int>(s.cycles.size()));
  const int failures = static_cast<int>(s.failures.size());
  // The failures get what the cycles leave free, but may claim up to half the room. With 10 rows,
  // 20 cycles and 8 failures, each part gets 5; with only 3 cycles the failures get 7.
  int failure_rows = std::min(failures, std::max(room - cycles, room / 2));
  int cycle_rows = std::min(cycles, room - failure_rows);
  failure_rows = std::min(failures, room - cycle_rows);

  for (const std::string& header : cycle_header()) screen.text(2, row++, header, Style::dim, inner);
  if (s.cycles.empty()) screen.text(2, row++, "no cycle: the pump never ran", Style::normal, inner);
  for (int i = 0; i < cycle_rows && !s.cycles.empty(); ++i) {
    const int more = static_cast<int>(s.cycles.size()) - i;
    // The last row turns into a count if more than one cycle is still to come; a single one is
    // shown itself, as it takes the same row. Of 20 cycles in 5 rows, four are listed and the
    // fifth row says 16 more.
    if (i == cycle_rows - 1 && more > 1) {
      screen.text(2, row++, fmt::format("{} {} more cycles (in the summary printed when the view ends)", g.more, more),
                  Style::dim, inner);
      break;
    }
    screen.text(2, row++, cycle_row(static_cast<std::size_t>(i) + 1, s.cycles[static_cast<std::size_t>(i)]),
                Style::normal, inner);
  }
  const std::size_t total = s.expectations_held + s.failures.size();
  if (row < bottom) {
    screen.text(2, row++,
                total == 0 ? std::string("no expectations")
                           : fmt::format("expectations: {} held, {} failed", s.expectations_held, s.failures.size()),
                s.failures.empty() ? Style::on : Style::warning, inner);
  }
  // Cut in the same way as the cycles: 8 failures in 5 rows give four messages and "4 more
  // failed". The check against bottom keeps the list off the frame.
  for (int i = 0; i < failure_rows && row < bottom; ++i) {
    const int more = failures - i;
    if (i == failure_rows - 1 && more > 1) {
      screen.text(4, row++, fmt::format("{} {} more failed", g.more, more), Style::dim, inner - 2);
      break;
    }
    screen.text(4, row++, visible(s.failures[static_cast<std::size_t>(i)]), Style::normal, inner - 2);
  }
}

// The description as one line.
std::string one_line(std::string_view text) {
  // A run of line breaks and tabs becomes one blank, and none is put at the start: "a\n\tb" gives
  // "a b". Plain blanks are copied as they are; wrap skips the doubled ones.
  std::string out;
  for (char c : text) {
    if (c == '\n' || c == '\r' || c == '\t') {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// `text` in lines of at most `width` cells, the first of at most `first`,
// broken at blanks (a word longer than a line is broken in it).
std::vector<std::string> wrap(std::string_view text, int width, int first) {
  std::vector<std::string> lines;
  std::string line;
  // Evaluated anew at each use, since the limit changes from `first` to `width` once a line is
  // finished. It is at least 1, without which the cutting loop below would make no progress.
  const auto room = [&] { return std::max(1, lines.empty() ? first : width); };
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t blank = text.find(' ', i);
    std::string_view word = text.substr(i, blank == std::string_view::npos ? std::string_view::npos : blank - i);
    i = blank == std::string_view::npos ? text.size() : blank + 1;
    if (word.empty()) continue;
    // The 1 is the blank between them. At width 10, "pump runs" and "on" would need 12 cells, so
    // the line is finished and the word starts the next one.
    if (!line.empty() && text_cells(line) + 1 + text_cells(word) > room()) lines.push_back(std::exchange(line, {}));
    while (line.empty() && text_cells(word) > room()) {  // a word that fills a line of its own
      // Counts bytes while the loop counts characters: each turn takes a lead byte and its
      // continuation bytes, so no character is split. "abcdefgh" at width 3 gives "abc" and "def",
      // and "gh" goes on as the start of a line.
      std::size_t cut = 0;
      for (int n = 0; n < room(); ++n) {
        do {
          ++cut;
        } while (cut < word.size() && (static_cast<unsigned char>(word[cut]) & 0xC0) == 0x80);
      }
      lines.emplace_back(word.substr(0, cut));
      word = word.substr(cut);
    }
    if (word.empty()) continue;
    if (!line.empty()) line += ' ';
    line += word;
  }
  // There is at least one line even for an empty text. draw_status relies on this when it takes
  // front() of the result.
  if (!line.empty() || lines.empty()) lines.push_back(line);
  return lines;
}

// The part after the last slash, or the whole origin if it has none.
std::string scenario_name(const TuiState& s) {
  const std::size_t slash = s.scenario.rfind('/');
  return slash == std::string::npos ? s.scenario : s.scenario.substr(slash + 1);
}

// The display's faults, the line overrides and the last frames received.
void draw_display_line(Screen& screen, const TuiState& s, int y, const Glyphs& g) {
  const int w = screen.width();
  int x = put_text(screen, 0, y, "faults ", Style::dim);
  std::vector<std::string> on;
  if (s.silence) on.emplace_back("silence");
  if (s.error) on.push_back(fmt::format("error {:02x}", *s.error));
  if (s.noise > 0) on.push_back(fmt::format("noise {}/s", s.noise));
  for (const std::string& o : s.one_shots) on.push_back(o);
  for (const auto& [pin, mode] : s.overrides) {
    // A pin that is no plant line is listed by its pin name.
    const PlantLine* line = plant_line(pin);
    on.push_back(fmt::format("{} {}", line != nullptr ? line->name : pin_name(pin), line_mode_name(mode)));
  }
  if (on.empty()) x = put_text(screen, x, y, "none", Style::dim);
  for (std::size_t i = 0; i < on.size(); ++i) x = put_text(screen, x + (i > 0 ? 1 : 0), y, on[i], Style::warning);
  x = put_text(screen, x + 2, y, "received ", Style::dim);
  if (s.frames.empty()) {
    put_text(screen, x, y, "nothing yet", Style::dim);
    return;
  }
  // The newest frames that fit, oldest first; the newest is cut if it alone does not.
  constexpr std::string_view kBetween = " | ";
  int room = w - x;
  // Walks back from the newest frame. With 30 cells free and frames of 10, 12 and 9 cells, the 9
  // leaves 21, the 12 and its separator leave 6, and the 10 no longer fits, so the last two are
  // shown.
  std::size_t first = s.frames.size();
  while (first > 0) {
    const int need = text_cells(s.frames[first - 1]) + (first < s.frames.size() ? static_cast<int>(kBetween.size()) : 0);
    // The newest frame is taken even if it is too long; room then turns negative and stops the
    // next one.
    if (need > room && first < s.frames.size()) break;
    room -= need;
    --first;
  }
  for (std::size_t i = first; i < s.frames.size(); ++i) {
    if (i > first) x = put_text(screen, x, y, kBetween, Style::dim);
    // True only for a newest frame that is too long by itself. It gives up as many cells as the
    // cut mark takes, one or three, and the mark goes at the row's end.
    const bool cut = text_cells(s.frames[i]) > w - x;
    screen.text(x, y, s.frames[i], Style::normal, cut ? w - x - text_cells(g.more) : w - x);
    if (cut) screen.text(w - text_cells(g.more), y, g.more, Style::dim);
    x += text_cells(s.frames[i]);
  }
}

struct KeyHelp {
  std::string_view key;
  std::string_view what;
};

// Each pair is followed by two blanks, which sets it apart from the next.
void draw_keys(Screen& screen, int x, int y, std::initializer_list<KeyHelp> keys) {
  for (const KeyHelp& k : keys) {
    x = put_text(screen, x, y, k.key, Style::bold);
    x = put_text(screen, x + 1, y, k.what, Style::dim) + 2;
  }
}

void draw_status(Screen& screen, const TuiState& s, const TuiControls& c, int description_rows, const Glyphs& g) {
  const int w = screen.width();
  const int h = screen.height();
  // The first row below the boxes. With 24 rows and 2 for the description it is 17: console,
  // command and display line on 17 to 19, the description on 20 and 21, the time on 22 and the
  // keys on 23.
  const int top = h - kFixedRows - description_rows;
  screen.text(0, top, "console ", Style::dim);
  screen.text(8, top, visible(s.console), Style::normal, w - 8);
  screen.text(0, top + 1, "command ", Style::dim);
  screen.text(8, top + 1, visible(s.last_command), Style::dim, w - 8);
  draw_display_line(screen, s, top + 2, g);

  // The scenario's name, then its description wrapped; a description longer
  // than its rows ends in the mark of a cut.
  const std::string name = scenario_name(s);
  // The name and two blanks stand before the first line of the description. tui_layout wraps with
  // the same indent to count the rows, so both have to change together.
  const int indent = text_cells(name) + 2;
  std::vector<std::string> lines = wrap(one_line(s.description), w, w - indent);
  if (static_cast<int>(lines.size()) > description_rows) {
    lines.resize(static_cast<std::size_t>(description_rows));
    // If one line is left, it is also the first and shares its row with the name. The cut mark and
    // a blank come off too; wrapping the line again at that width drops whole words where it can.
    const int room = (lines.size() == 1 ? w - indent : w) - text_cells(g.more) - 1;
    lines.back() = wrap(lines.back(), room, room).front() + " " + g.more;
  }
  screen.text(0, top + 3, name, Style::bold);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    screen.text(i == 0 ? indent : 0, top + 3 + static_cast<int>(i), lines[i], Style::dim);
  }

  // The end of the run takes precedence over a pause.
  const std::string state = s.finished ? "ended" : c.paused ? "PAUSED" : "running";
  std::string time = fmt::format("t {:.1f} / {:.1f} s  {}{}  ", to_us(s.now) / 1e6, to_us(s.end) / 1e6,
                                 speed_text(c), c.speed_fixed ? " fixed" : "");
  int x = put_text(screen, 0, h - 2, time, Style::bold);
  x = put_text(screen, x, h - 2, state, c.paused && !s.finished ? Style::warning : Style::normal) + 2;
  // Matches TuiKeys::key, which lets no other command through once the run has ended.
  if (s.finished) {
    draw_keys(screen, x, h - 2, {{"q", "quit (the summary is printed then)"}});
    return;
  }
  // A speed held at real time has no keys.
  if (c.speed_fixed) {
    draw_keys(screen, x, h - 2, {{"space", "key"}, {"t", "touch"}, {"p", "pause"}, {"q", "quit"}});
  } else {
    draw_keys(screen, x, h - 2, {{"space", "key"}, {"t", "touch"}, {"p", "pause"}, {"+/-", "speed"}, {"q", "quit"}});
  }
  // The input line replaces the fault keys' help, as those keys are taken as text meanwhile.
  if (c.typing) {
    x = put_text(screen, 0, h - 1, "console> ", Style::bold);
    x = put_text(screen, x, h - 1, visible(*c.typing), Style::normal);
    x = put_text(screen, x, h - 1, "_", Style::on) + 2;
    draw_keys(screen, x, h - 1, {{"Enter", "sends"}, {"Esc", "drops"}});
    return;
  }
  draw_keys(screen, 0, h - 1,
            {{"s", "silence"}, {"e", "error answers"}, {"n", "noise"}, {"0-6", "level line"}, {"c", "console input"}});
}

}  // namespace

// Builds a fresh grid on each call. The description's rows are settled first, because the boxes'
// last row and the status rows both follow from them.
Screen tui_layout(const TuiState& state, const TuiControls& controls, int width, int height, const Glyphs& glyphs) {
  // At least one cell each way, so a size of zero or less still gives a valid grid, on which the
  // message below is clipped.
  Screen screen(std::max(width, 1), std::max(height, 1));
  if (width < kTuiMinWidth || height < kTuiMinHeight) {
    screen.text(0, 0, fmt::format("terminal too small: {} x {} needed, {} x {} here", kTuiMinWidth, kTuiMinHeight,
                                  width, height), Style::warning);
    screen.text(0, 1, "q quits", Style::bold);
    return screen;
  }
  // The description gets the rows it needs, as far as the boxes keep theirs.
  const int indent = text_cells(scenario_name(state)) + 2;
  const int wanted = static_cast<int>(wrap(one_line(state.description), width, width - indent).size());
  const int box_rows = kMinBoxRows + static_cast<int>(state.notes.size());
  // With 30 rows and no notes, 30 - 5 - 14 leaves up to 11 rows: a description that wants 4 gets
  // 4, one that wants 20 gets 11. It gets one row even when nothing is left over.
  const int description_rows = std::clamp(wanted, 1, std::max(1, height - kFixedRows - box_rows));
  // In the same example with 4 description rows this is 20, and draw_status starts on row 21.
  const int bottom = height - kFixedRows - description_rows - 1;  // the boxes' last row
  if (state.summary) {
    draw_summary(screen, state, bottom, glyphs);
  } else {
    const int plant_left = width - kPlantWidth;
    draw_page(screen, state, plant_left - 1, bottom, glyphs);
    draw_plant(screen, state, plant_left, bottom, glyphs);
  }
  draw_status(screen, state, controls, description_rows, glyphs);
  return screen;
}

// ---- keys ------------------------------------------------------------------------------
std::optional<KeyCommand> key_command(int key) {
  // The digit is the bit's number: '3' stands for level bit 3. A digit from kLevelBits up has no
  // command.
  if (key >= '0' && key < '0' + kLevelBits) return KeyCommand{ViewCommand::cycle_level_line, key - '0'};
  switch (key) {
    case ' ': return KeyCommand{ViewCommand::toggle_key};
    case 't': case 'T': return KeyCommand{ViewCommand::touch_button};
    case 'p': case 'P': return KeyCommand{ViewCommand::toggle_pause};
    case '+': case '=': return KeyCommand{ViewCommand::faster};
    case '-': case '_': return KeyCommand{ViewCommand::slower};
    case 'q': case 'Q': return KeyCommand{ViewCommand::quit};
    case 's': case 'S': return KeyCommand{ViewCommand::toggle_silence};
    case 'e': case 'E': return KeyCommand{ViewCommand::toggle_errors};
    case 'n': case 'N': return KeyCommand{ViewCommand::toggle_noise};
    case 'c': case 'C': return KeyCommand{ViewCommand::type_console};
    default: return std::nullopt;
  }
}

// Goes round plant, low, high and back to plant. Open is not reached this way, but a line that a
// scenario left open returns to plant.
action::LineMode next_line_mode(action::LineMode mode) {
  switch (mode) {
    case action::LineMode::plant: return action::LineMode::low;
    case action::LineMode::low: return action::LineMode::high;
    case action::LineMode::high:
    case action::LineMode::open: return action::LineMode::plant;
  }
  return action::LineMode::plant;
}

// The key and the speed are read from the control, while the faults, the overrides and the page
// come from the snapshot. Two presses of a fault key before a new snapshot therefore ask for the
// same value twice.
void apply(KeyCommand command, LiveControl& control, const TuiState& state) {
  switch (command.command) {
    case ViewCommand::toggle_key:
      if (control.key_held()) {
        control.release_key();
      } else {
        control.press_key();
      }
      break;
    case ViewCommand::touch_button:
      // On a page without a button the key does nothing.
      if (const std::string button = button_of(state.page); !button.empty()) control.touch(button);
      break;
    case ViewCommand::toggle_pause: control.toggle_pause(); break;
    case ViewCommand::faster:
    case ViewCommand::slower: {
      const double speed = control.speed();
      // A speed that is held stays as it is, and so does one of zero or less, which has nothing to
      // double or halve.
      if (control.speed_held() || speed <= 0) break;
      control.set_speed(command.command == ViewCommand::faster ? speed * 2 : speed / 2);
      break;
    }
    case ViewCommand::quit: control.quit(); break;
    case ViewCommand::toggle_silence: control.display_silence(!state.silence); break;
    // An error code present in the snapshot, even 0, counts as on, so this asks for the opposite.
    case ViewCommand::toggle_errors: control.display_errors(!state.error); break;
    case ViewCommand::toggle_noise: control.display_noise(state.noise > 0 ? 0 : kLiveNoise); break;
    case ViewCommand::cycle_level_line: {
      // at() throws on a bit outside the table; key_command only makes digits below kLevelBits.
      const Pin pin = kLevelPins.at(static_cast<std::size_t>(command.level_bit));
      // The feed keeps no entry for a line that follows the plant, so a pin that is not found is
      // in that mode and its first press pulls it low.
      action::LineMode mode = action::LineMode::plant;
      for (const auto& [p, m] : state.overrides) {
        if (p == pin) mode = m;
      }
      control.override_line(pin, next_line_mode(mode));
      break;
    }
    // Nothing to do here: TuiKeys::key opens the input line itself and does not pass this command
    // on.
    case ViewCommand::type_console: break;
  }
}

void TuiKeys::key(int key, LiveControl& control, const TuiState& state) {
  // While a line is being typed every key ends here, so 'q' is a letter and not the command to
  // quit.
  if (typing_) {
    if (key == '\r' || key == '\n') {
      // The line goes out with a carriage return at its end; an empty one sends just that.
      control.type_console(*typing_ + "\r");
      typing_.reset();
    } else if (key == 0x1b) {
      typing_.reset();
    } else if (key == 0x7f || key == '\b') {
      // The last character, with the continuation bytes of a UTF-8 one.
      while (!typing_->empty() && (static_cast<unsigned char>(typing_->back()) & 0xC0) == 0x80) typing_->pop_back();
      if (!typing_->empty()) typing_->pop_back();
    } else if (key >= 0x20 && key <= 0xff) {
      // Bytes above 0x7f are accepted so that a UTF-8 character can arrive byte by byte. Control
      // codes and key codes above 0xff are ignored.
      typing_->push_back(static_cast<char>(key));
    }
    return;
  }
  const std::optional<KeyCommand> command = key_command(key);
  if (!command) return;
  // Once the run has ended only quitting is left.
  if (state.finished && command->command != ViewCommand::quit) return;
  if (command->command == ViewCommand::type_console) {
    typing_.emplace();
  } else {
    apply(*command, control, state);
  }
}

// The first button in the page's order; an empty name means that there is none.
std::string button_of(const display::Page& page) {
  for (const display::Component& c : page.components) {
    if (c.kind == display::Kind::button) return c.name;
  }
  return {};
}

// ---- which view ----------------------------------------------------------------------
ViewChoice choose_view(std::string_view requested, bool stdout_is_terminal, int width, int height) {
  // A view other than "tui" is passed on unchecked, whatever the terminal is like.
  if (!requested.empty() && requested != "tui") return {std::string(requested), {}};
  if (!stdout_is_terminal) {
    // The fallback is explained only to someone who asked for the terminal view; with no request
    // the log view is simply the default here.
    return {"log", requested.empty() ? "" : "the terminal view needs a terminal: the log view instead"};
  }
  if (width < kTuiMinWidth || height < kTuiMinHeight) {
    // Unlike above, this reason is given without a request too, since on a larger terminal the
    // default would have been the terminal view.
    return {"log", fmt::format("the terminal view needs {} x {}, the terminal has {} x {}: the log view instead",
                               kTuiMinWidth, kTuiMinHeight, width, height)};
  }
  return {"tui", {}};
}

}  // namespace sim

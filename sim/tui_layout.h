// The live terminal view without the terminal: what it shows (a snapshot of
// the run), how it lays that out on a grid of character cells of any size
// from 80 x 24 up, which key does what, and when a run gets the terminal view
// at all. The ncurses side (sim/curses_view.*) paints the grid and reads the
// keys; everything here can be tested without a terminal.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/host/chip.h"
#include "sim/display/project.h"

namespace sim {

class Simulation;
class LiveControl;

// ---- what the view shows ------------------------------------------------------------
// The run at one instant, copied out of the simulation so that another
// thread can draw it.
struct TuiState {
  std::string scenario;     // its file name, or "builtin:..."
  std::string description;  // its comment lines at the top
  Ticks now = 0;
  Ticks end = 0;
  int screen_width = 480;  // the display project's screen, in pixels
  int screen_height = 272;
  display::Page page;  // the display's current page as the display holds it
  double tank_litres = 0;
  double line_litres = 0;
  double dosed_litres = 0;
  int reading = 0;  // what the level lines show, 0..127
  bool key = false, pump = false, coarse = false, fine = false, blowout = false, lamp = false;
  std::string console;       // the last piece of console text
  std::string last_command;  // the last display command
  std::vector<std::string> notes;  // e.g. where a serial port is bridged to
  bool finished = false;
};

// A snapshot of `sim` now (console text and last command as a view collects them).
TuiState tui_state(const Simulation& sim, std::string console, std::string last_command);

// What the person at the view has set.
struct TuiControls {
  double speed = 1;          // times real time; 0: as fast as it goes
  bool paused = false;
  bool speed_fixed = false;  // a serial port to the outside holds the run at real time
};

// ---- the grid ------------------------------------------------------------------------
enum class Style : std::uint8_t { normal, dim, bold, on, frame, button, water, warning };

// Glyphs for boxes and bars: Unicode, or plain ASCII for terminals without UTF-8.
struct Glyphs {
  const char *horizontal, *vertical, *top_left, *top_right, *bottom_left, *bottom_right;
  const char *full, *empty, *lamp_on, *lamp_off;
  static const Glyphs unicode;
  static const Glyphs ascii;
};

class Screen {
 public:
  struct Cell {
    std::string glyph = " ";
    Style style = Style::normal;
  };
  Screen(int width, int height)
      : width_(width), height_(height), cells_(static_cast<std::size_t>(width * height)) {}
  int width() const { return width_; }
  int height() const { return height_; }
  const Cell& at(int x, int y) const { return cells_[static_cast<std::size_t>(y * width_ + x)]; }
  // One row's glyphs, trailing blanks removed.
  std::string row(int y) const;

  void put(int x, int y, std::string_view glyph, Style style = Style::normal);
  // One cell a character (UTF-8); a control character shows as '?'. At most
  // `max` cells, never beyond the right edge.
  void text(int x, int y, std::string_view s, Style style = Style::normal, int max = 1 << 20);
  void box(int x0, int y0, int x1, int y1, Style style, const Glyphs& g);
  // The part [from, to) of a row or column that lies within [0, size): loops
  // over it cost what the screen holds, however large a component is.
  static std::pair<int, int> clip(int from, int to, int size) { return {std::max(from, 0), std::min(to, size)}; }
  // Calls of put so far, on the screen or off it.
  std::size_t writes() const { return writes_; }

 private:
  int width_;
  int height_;
  std::vector<Cell> cells_;
  std::size_t writes_ = 0;
};

inline constexpr int kTuiMinWidth = 80;
inline constexpr int kTuiMinHeight = 24;

// The picture on a terminal of `width` x `height`: the display's page on the
// left (its components placed as on the screen, scaled to the space, German
// captions with their English meaning once), the plant on the right, below
// them the console and the last command, then a status line with the
// scenario's name and description, and a line with the virtual time of the
// total, the speed and the keys. A terminal smaller than 80 x 24 gets a note
// that says so instead.
Screen tui_layout(const TuiState& state, const TuiControls& controls, int width, int height,
                  const Glyphs& glyphs = Glyphs::unicode);

// ---- the keys ------------------------------------------------------------------------
enum class ViewCommand : std::uint8_t { toggle_key, touch_button, toggle_pause, faster, slower, quit };

// The command a key stands for: space the start key (press, then release),
// t a touch of the display's button, p pause, + and - the speed, q quit.
std::optional<ViewCommand> key_command(int key);

// Carries a command out on the live controls: the key is pressed when the
// person does not hold it and released when they do; `button` is the
// display's button (none: the touch does nothing); the speed doubles or
// halves (not while the control holds it, nor when the run goes as fast as it can).
void apply(ViewCommand command, LiveControl& control, std::string_view button);

// The first button on the page, or empty.
std::string button_of(const display::Page& page);

// ---- which view --------------------------------------------------------------------
struct ViewChoice {
  std::string view;  // "tui", "log" or "none"
  std::string note;  // why the terminal view was not taken, when it was asked for
};

// `requested` as --view says ("" when not given). The terminal view needs a
// terminal on standard output of at least 80 x 24; otherwise the log view.
ViewChoice choose_view(std::string_view requested, bool stdout_is_terminal, int width, int height);

}  // namespace sim

// The live terminal view without the terminal: what it shows (a snapshot of
// the run and what the view followed of its events), how it lays that out on
// a grid of character cells of any size from 80 x 24 up, which key does what,
// and when a run gets the terminal view at all. The ncurses side (sim/curses_view.*) paints the grid and reads the
// keys; everything here can be tested without a terminal.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sim/chip_names.h"
#include "sim/display/project.h"
#include "sim/events.h"
#include "sim/scenario.h"
#include "sim/summary.h"

namespace sim {

class Simulation;
class LiveControl;

// The end-of-run summary as the view shows it.
struct TuiSummary {
  double dosed_litres = 0;
  double start_litres = 0;
  double end_litres = 0;
  int afterrun_offset = 0;
  std::vector<CycleRecord> cycles;
  std::size_t expectations_held = 0;
  std::vector<std::string> failures;  // the failed expectations' messages, in order ("line 12: expected ...")
};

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
  int afterrun_offset = 0;  // litres the after-runs showed; the effective level is reading plus this
  bool key = false, pump = false, coarse = false, fine = false, blowout = false, lamp = false;
  std::string console;       // the last piece of console text
  std::string last_command;  // the last display command
  // The display's faults on now, as the scenario and the person switched them.
  bool silence = false;
  std::optional<std::uint8_t> error;  // the return code of error answers
  std::int64_t noise = 0;             // bytes per second
  std::vector<std::string> one_shots;  // faults put on the line in the last second ("garbage 40")
  // Input lines driven by hand or by the scenario (not LineMode::plant), in the order of kPlantLines.
  std::vector<std::pair<Pin, action::LineMode>> overrides;
  std::vector<std::string> frames;  // the last frames the controller received, oldest first
  std::string touched;              // the component a touch holds now, or empty
  std::vector<std::string> notes;  // e.g. where a serial port is bridged to
  bool finished = false;
  std::optional<TuiSummary> summary;  // once the run has ended
};

// What the view follows of the run's events, between two snapshots: the
// console text, the last command, the display's faults, the frames it sent,
// the line overrides and the touches.
class TuiFeed : public EventSink {
 public:
  // How long a one-shot fault stays on the faults line.
  static constexpr Ticks kOneShotShown = from_ms(1000);
  // Frames kept for the line that shows them.
  static constexpr std::size_t kFramesKept = 8;

  void on_serial_text(const SerialTextEvent& e) override;
  void on_command(const CommandEvent& e) override;
  void on_frame(const FrameEvent& e) override;
  void on_action(const ActionEvent& e) override;
  void on_fault(const FaultEvent& e) override;

  // The fields of `state` this feed holds, as they stand at `now`.
  void fill(TuiState& state, Ticks now);
  // A touch began since the last fill: a view draws at once, so that it
  // shows even at a high speed.
  bool touch_pending() const { return touch_pending_; }

 private:
  struct OneShot {
    Ticks at;
    std::string text;
  };
  std::string console_;
  std::string last_command_;
  bool silence_ = false;
  std::optional<std::uint8_t> error_;
  std::int64_t noise_ = 0;
  std::vector<OneShot> one_shots_;
  std::vector<std::pair<Pin, action::LineMode>> overrides_;
  struct Frame {
    std::string source;  // "display", or the fault that made the bytes
    std::vector<std::uint8_t> head;  // the first bytes
    std::size_t bytes = 0;
    std::string text() const;
  };
  std::vector<Frame> frames_;
  std::string touched_;
  Ticks touch_until_ = 0;
  bool touch_pending_ = false;
};

// The summary as the view shows it; a failure's message names the line of
// the scenario `origin` without the file.
TuiSummary tui_summary(const Summary& summary, std::string_view origin);

// A snapshot of `sim` now with what `feed` followed; `summary` gives the
// after-run offset, and once `finished`, the end-of-run summary.
TuiState tui_state(const Simulation& sim, TuiFeed& feed, const Summary& summary, bool finished);

// What the person at the view has set.
struct TuiControls {
  double speed = 1;          // times real time; 0: as fast as it goes
  bool paused = false;
  bool speed_fixed = false;  // a serial port to the outside holds the run at real time
  std::optional<std::string> typing;  // the console line being typed
};

// ---- the grid ------------------------------------------------------------------------
enum class Style : std::uint8_t { normal, dim, bold, on, frame, button, water, warning, pressed };

// Glyphs for boxes and bars: Unicode, or plain ASCII for terminals without UTF-8.
struct Glyphs {
  const char *horizontal, *vertical, *top_left, *top_right, *bottom_left, *bottom_right;
  const char *full, *empty, *lamp_on, *lamp_off;
  const char* more;  // ends a text that was cut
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
// captions with their English meaning once, a touched component marked), the
// plant on the right (with the effective level and the after-run offset);
// once the run has ended the summary takes their place. Below them the
// console, the last command, a line with the display's faults, the line
// overrides and the last frames received, the scenario's name and its
// description wrapped, a line with the virtual time of the total, the speed
// and the keys, and a line with the keys of the fault switches (or the
// console line being typed). A terminal smaller than 80 x 24 gets a note that
// says so instead.
Screen tui_layout(const TuiState& state, const TuiControls& controls, int width, int height,
                  const Glyphs& glyphs = Glyphs::unicode);

// ---- the keys ------------------------------------------------------------------------
enum class ViewCommand : std::uint8_t {
  toggle_key, touch_button, toggle_pause, faster, slower, quit,
  toggle_silence, toggle_errors, toggle_noise, cycle_level_line, type_console
};
struct KeyCommand {
  ViewCommand command;
  int level_bit = 0;  // cycle_level_line: the level line's bit
  friend bool operator==(const KeyCommand&, const KeyCommand&) = default;
};

// The noise the noise key switches on, in bytes per second.
inline constexpr std::int64_t kLiveNoise = 100;

// The command a key stands for: space the start key (press, then release),
// t a touch of the display's button, p pause, + and - the speed, q quit;
// s the display's silence, e its error answers, n its noise, 0 to 6 the
// level line of that bit, c a line typed for the console's receive line.
std::optional<KeyCommand> key_command(int key);

// The mode a level line key gives a line that is in `mode`: the plant's
// level, driven low, driven high, the plant's again.
action::LineMode next_line_mode(action::LineMode mode);

// Carries a command out on the live controls, from what `state` shows: the
// key is pressed when the person does not hold it and released when they
// do; the touch goes to the display's button (none: it does nothing); the
// speed doubles or halves (not while the control holds it, nor when the run
// goes as fast as it can); each fault switch turns what is on off and what
// is off on; a level line goes to its next mode. type_console does nothing
// here (TuiKeys opens the line).
void apply(KeyCommand command, LiveControl& control, const TuiState& state);

// The keys as a person types them: commands, and while a console line is
// open (after c) the characters of that line: Enter puts it with a carriage
// return on the console's receive line, Escape drops it, Backspace takes the
// last character back.
class TuiKeys {
 public:
  void key(int key, LiveControl& control, const TuiState& state);
  const std::optional<std::string>& typing() const { return typing_; }

 private:
  std::optional<std::string> typing_;
};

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

/*
 * Turns a simulated run into text for a person: one log line for each JSON record, or a terminal
 * screen redrawn in place. The screen is built in memory first: the display page and the plant are
 * drawn into a grid of character cells, which then becomes one string with colour sequences.
 * Serial text and commands are kept as they arrive and appear with the next draw, which a sample
 * or the end of the run brings about. The pacer draws nothing; it holds the thread at samples so
 * that virtual time follows the wall clock. The terminal's cursor is hidden from the first draw
 * until the end of the run or the view's destruction.
 */
#include "sim/views.h"

#include <fmt/format.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "sim/display/project.h"
#include "sim/scenario.h"
#include "sim/simulation.h"
#include "sim/text_util.h"

namespace sim {

namespace {

std::string stamp(Ticks t) { return fmt::format("[{:>14}]", format_time(t)); }

// A text with control characters made visible.
std::string visible(std::string_view text) {
  std::string out;
  for (char ch : text) {
    // Unsigned, since a plain char may be negative from 0x80 up, which would pass for a control
    // character and spoil the two-digit hex.
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c < 0x20 || c >= 0x7F) {
      out += fmt::format("\\x{:02x}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

// ---- log ---------------------------------------------------------------------------
std::string LogView::line(const Json& record) {
  const std::string kind = record["kind"];
  auto text = [&](const char* field) { return visible(utf8_to_latin1(record[field].get<std::string>())); };
  std::string what;
  if (kind == "cmd" || kind == "console" || kind == "echo") {
    what = text("text");
  } else if (kind == "frame") {
    what = record["hex"].get<std::string>();
  } else if (kind == "inject") {
    what = fmt::format("{}: {}", record["fault"].get<std::string>(), record["hex"].get<std::string>());
  } else if (kind == "pin") {
    what = fmt::format("{} {} = {}", record["pin"].get<std::string>(), record["name"].get<std::string>(),
                       record["value"].get<int>());
  } else if (kind == "tank") {
    what = fmt::format("{:.6f} l", record["litres"].get<double>());
  } else if (kind == "expect") {
    what = text("message");
  } else if (kind == "action") {
    what = fmt::format("line {}: {}", record["line"].get<int>(), text("text"));
  } else if (kind == "fault") {
    what = record["on"].get<bool>() ? fmt::format("{} {}", record["fault"].get<std::string>(), record["amount"].get<std::int64_t>())
                                    : fmt::format("{} off", record["fault"].get<std::string>());
  } else if (kind == "run") {
    what = fmt::format("{}, firmware {}, options {}", visible(utf8_to_latin1(record["scenario"].get<std::string>())),
                       record["firmware"].get<std::string>(), json_line(record["options"]));
  }
  // A kind with no branch above still gets its line, with time and kind and nothing after them.
  // Seven columns fit "console", so the details line up.
  return fmt::format("{} {:<7} {}", stamp(from_us(record["t_us"].get<std::int64_t>())), kind, what);
}

void LogView::write(const Json& record) {
  // An empty list lets every record through; otherwise the kind must equal one of its entries
  // exactly.
  if (!only_.empty() && std::find(only_.begin(), only_.end(), record["kind"].get<std::string>()) == only_.end()) return;
  std::fprintf(out_, "%s\n", line(record).c_str());
}

void LogView::finished() { std::fflush(out_); }

// ---- pacing -----------------------------------------------------------------------
void Pacer::on_sample(const Simulation& sim) {
  const auto wall = std::chrono::steady_clock::now();
  if (!started_) {
    started_ = true;
    // Sets the wall time at which virtual time 0 would have been, so pacing may begin at any
    // point. With speed_ 4 and a first sample at 2 s, the start lies 0.5 s back; a sample at 6 s
    // is then due 1.5 s after that start, 1 s from now.
    wall_start_ = wall - std::chrono::nanoseconds(static_cast<std::int64_t>(to_ns(sim.now()) / speed_));
    return;
  }
  const auto target = wall_start_ + std::chrono::nanoseconds(static_cast<std::int64_t>(to_ns(sim.now()) / speed_));
  // Targets count from the fixed start and not from the last sample, so a late sample doesn't wait
  // and the following ones catch up instead of adding to the delay.
  if (target > wall) std::this_thread::sleep_until(target);
}

// ---- terminal ----------------------------------------------------------------------
namespace {

// Pixels per character cell. Dividing by them rounds down: a component at x = 100 starts in column
// 12.
constexpr int kColumnPixels = 8;
constexpr int kRowPixels = 16;
constexpr const char* kReset = "\x1b[0m";
constexpr const char* kOn = "\x1b[1;32m";
constexpr const char* kOff = "\x1b[2m";
constexpr const char* kFrame = "\x1b[36m";

// A grid of cells, each one printed character with its colour.
class Canvas {
 public:
  Canvas(int width, int height) : width_(width), cells_(static_cast<std::size_t>(width * height), Cell{" ", ""}) {}
  int width() const { return width_; }
  int height() const { return static_cast<int>(cells_.size()) / width_; }
  void put(int x, int y, std::string_view glyph, const char* colour = "") {
    // Cells outside the grid are dropped, so the drawing code may run over the edge without checks
    // of its own.
    if (x < 0 || y < 0 || x >= width() || y >= height()) return;
    cells_[static_cast<std::size_t>(y * width_ + x)] = Cell{std::string(glyph), colour};
  }
  // One cell per UTF-8 character; control characters show as '?'.
  void text(int x, int y, std::string_view s, const char* colour = "", int max = 1 << 20) {
    // Counts printed cells while i counts bytes: `max` limits the width on screen, and a `max` of
    // zero or less writes nothing.
    int cell = 0;
    for (std::size_t i = 0; i < s.size() && cell < max; ++cell) {
      const auto lead = static_cast<unsigned char>(s[i]);
      std::size_t length = 1;
      if (lead >= 0xF0) {
        length = 4;
      } else if (lead >= 0xE0) {
        length = 3;
      } else if (lead >= 0xC0) {
        length = 2;
      }
      // A sequence cut off by the end of the string takes just the bytes left; if that is the lead
      // byte alone, it shows as '?'.
      length = std::min(length, s.size() - i);
      if (length == 1 && (lead < 0x20 || lead >= 0x7F)) {
        put(x + cell, y, "?", colour);
      } else {
        put(x + cell, y, s.substr(i, length), colour);
      }
      i += length;
    }
  }
  // Both corners belong to the box. They are put last, over whatever the edges left there.
  void box(int x0, int y0, int x1, int y1, const char* colour) {
    for (int x = x0 + 1; x < x1; ++x) {
      put(x, y0, "─", colour);
      put(x, y1, "─", colour);
    }
    for (int y = y0 + 1; y < y1; ++y) {
      put(x0, y, "│", colour);
      put(x1, y, "│", colour);
    }
    put(x0, y0, "┌", colour);
    put(x1, y0, "┐", colour);
    put(x0, y1, "└", colour);
    put(x1, y1, "┘", colour);
  }
  std::string str() const {
    std::string out;
    for (int y = 0; y < height(); ++y) {
      // Each row ends with a reset, so the next one starts without a colour.
      const char* current = "";
      for (int x = 0; x < width_; ++x) {
        const Cell& c = cells_[static_cast<std::size_t>(y * width_ + x)];
        // Compares the text of the colours, not their pointers, and writes a sequence only where
        // the colour changes. The reset comes first because bold or dim would otherwise carry over
        // into the next colour.
        if (std::string_view(c.colour) != current) {
          out += kReset;
          out += c.colour;
          current = c.colour;
        }
        out += c.glyph;
      }
      out += kReset;
      // Erases the rest of the terminal's line, where older output may stand to the right of the
      // grid.
      out += "\x1b[K\n";
    }
    return out;
  }

 private:
  struct Cell {
    std::string glyph;
    // Not owned: it must outlive the canvas, as the string literals passed here do.
    const char* colour;
  };
  int width_;
  std::vector<Cell> cells_;
};

void draw_page(Canvas& canvas, const display::Project& project, const display::Page& page, int left, int top) {
  const int cols = project.width / kColumnPixels;
  const int rows = project.height / kRowPixels;
  canvas.box(left, top, left + cols + 1, top + rows + 1, kFrame);
  canvas.text(left + 2, top, fmt::format(" display: page {} ({}) ", page.id, page.name), kFrame);
  for (const display::Component& c : page.components) {
    const int x = left + 1 + c.place.x / kColumnPixels;
    const int y = top + 1 + c.place.y / kRowPixels;
    // A component smaller than a cell still gets one.
    const int w = std::max(1, c.place.w / kColumnPixels);
    const int h = std::max(1, c.place.h / kRowPixels);
    const int mid = y + h / 2;
    switch (c.kind) {
      case display::Kind::bar: {
        const int inner = std::max(1, w - 2);
        // Only the fill is clamped; the label below shows the value as it is. With w = 12 there
        // are 10 inner cells, and a value of 57 fills 5 of them.
        const auto filled = static_cast<int>(std::clamp<std::int64_t>(c.val, 0, 100) * inner / 100);
        canvas.put(x, mid, "▕");
        for (int i = 0; i < inner; ++i) canvas.put(x + 1 + i, mid, i < filled ? "█" : "░", i < filled ? kOn : kOff);
        canvas.put(x + inner + 1, mid, "▏");
        canvas.text(x, mid - 1, fmt::format("{} {}%", c.name, c.val), kOff);
        break;
      }
      case display::Kind::text:
        canvas.box(x, mid - 1, x + w - 1, mid + 1, kOff);
        // Starts two cells in and stops before the right border, which is at x + w - 1.
        canvas.text(x + 2, mid, c.txt, "\x1b[1m", w - 3);
        break;
      case display::Kind::indicator: {
        const bool on = c.val > 0;
        canvas.put(x + 1, mid, on ? "●" : "○", on ? kOn : kOff);
        canvas.text(x + 3, mid, c.label.empty() ? c.name : c.label, on ? kOn : "", w - 3);
        break;
      }
      case display::Kind::button:
        canvas.box(x, mid - 1, x + w - 1, mid + 1, "\x1b[33m");
        // Centred, but at least one cell in, so that a text longer than the button spares the left
        // border. With w = 10 and five characters it starts at x + 2.
        canvas.text(x + std::max(1, (w - static_cast<int>(c.txt.size())) / 2), mid, c.txt, "\x1b[1;33m", w - 2);
        break;
    }
  }
}

void draw_plant(Canvas& canvas, const Simulation& sim, int left, int top) {
  const Plant& plant = sim.plant();
  const int tank_rows = 12;
  canvas.box(left, top, left + 34, top + 17, kFrame);
  canvas.text(left + 2, top, " plant ", kFrame);
  canvas.text(left + 2, top + 1, fmt::format("t = {}", format_time(sim.now())), "\x1b[1m");
  // The tank, 0 to 130 litres from bottom to top.
  const double level = to_litres(plant.level());
  const int tank_left = left + 2;
  const int tank_top = top + 3;
  for (int r = 0; r < tank_rows; ++r) {
    // The level at the lower edge of row r, each row being about 10.8 litres. A row is filled as
    // soon as the level passes that edge: 50 litres fill five rows, and the lowest one fills at
    // anything above zero.
    const double bottom = (tank_rows - 1 - r) * 130.0 / tank_rows;
    canvas.put(tank_left, tank_top + r, "│");
    canvas.put(tank_left + 7, tank_top + r, "│");
    const bool full = level > bottom;
    for (int i = 1; i < 7; ++i) canvas.put(tank_left + i, tank_top + r, full ? "█" : " ", "\x1b[34m");
  }
  canvas.text(tank_left, tank_top + tank_rows, "└──────┘");
  auto state = [&](int row, const char* label, bool on, const char* on_text, const char* off_text) {
    canvas.text(left + 12, top + row, label);
    canvas.text(left + 22, top + row, on ? on_text : off_text, on ? kOn : kOff);
  };
  canvas.text(left + 12, top + 3, fmt::format("tank     {:7.2f} l", level), "\x1b[1m");
  canvas.text(left + 12, top + 4, fmt::format("reading  {:3d}", plant.reading()));
  canvas.text(left + 12, top + 5, fmt::format("line     {:7.2f} l", to_litres(plant.line_content())));
  state(7, "key", sim.key_pressed(), "PRESSED", "released");
  state(8, "pump", plant.actuator(Actuator::pump), "ON", "off");
  state(9, "coarse", plant.actuator(Actuator::coarse), "OPEN", "closed");
  state(10, "fine", plant.actuator(Actuator::fine), "OPEN", "closed");
  state(11, "blow-out", plant.actuator(Actuator::blowout), "OPEN", "closed");
  state(12, "lamp", plant.actuator(Actuator::lamp), "ON", "off");
  canvas.text(left + 12, top + 14, fmt::format("dosed    {:7.2f} l", to_litres(plant.delivered())));
}

}  // namespace

std::string TerminalView::render(const Simulation& sim, const std::string& console, const std::string& last_command) {
  const display::Project& project = sim.display().project();
  const int display_cols = project.width / kColumnPixels + 2;
  // At least 18 rows, the height of the plant's box, however small the display is.
  const int rows = std::max(project.height / kRowPixels + 2, 18);
  // The 36 extra columns are a gap of one and the plant's 35; the two extra rows hold the console
  // and command lines.
  Canvas canvas(display_cols + 36, rows + 2);
  draw_page(canvas, project, sim.display().page(), 0, 0);
  draw_plant(canvas, sim, display_cols + 1, 0);
  canvas.text(0, rows, "console: " + visible(console), "", canvas.width());
  canvas.text(0, rows + 1, "last command: " + visible(last_command), kOff, canvas.width());
  return canvas.str();
}

void TerminalView::on_serial_text(const SerialTextEvent& e) {
  if (e.usart == Usart::console) console_ = e.text;
}

void TerminalView::on_command(const CommandEvent& e) { last_command_ = e.text; }

void TerminalView::draw(const Simulation& sim) {
  if (!started_) {
    started_ = true;
    std::fputs("\x1b[?25l\x1b[2J", out_);  // hide the cursor, clear the screen
  }
  // Moves the cursor home and overwrites the last frame; clearing the screen each time would make
  // it flicker.
  std::string frame = "\x1b[H";
  frame += render(sim, console_, last_command_);
  std::fputs(frame.c_str(), out_);
  std::fflush(out_);
  // Taken after the output, so the pause in on_sample counts from the end of a draw.
  last_draw_ = std::chrono::steady_clock::now();
}

void TerminalView::on_sample(const Simulation& sim) {
  const auto wall = std::chrono::steady_clock::now();
  // At most 25 draws a second of wall time, however fast samples come. The first sample always
  // draws, as last_draw_ has no meaning before it.
  if (started_ && wall - last_draw_ < std::chrono::milliseconds(40)) return;
  draw(sim);
}

void TerminalView::on_finish(const Simulation& sim) {
  // Drawn whatever the time since the last draw, so that the screen ends on the run's final state.
  draw(sim);
  std::fputs("\x1b[?25h", out_);
  std::fflush(out_);
  restored_ = true;
}

TerminalView::~TerminalView() {
  // For a run that ends without on_finish, such as one left by an exception: without this the
  // shell would be left with a hidden cursor. Nothing is written if no frame was drawn.
  if (started_ && !restored_) {
    std::fputs("\x1b[0m\x1b[?25h\n", out_);
    std::fflush(out_);
  }
}

}  // namespace sim

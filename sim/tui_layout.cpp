#include "sim/tui_layout.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "sim/display/glossary.h"
#include "sim/live_control.h"
#include "sim/simulation.h"
#include "sim/text_util.h"

namespace sim {

const Glyphs Glyphs::unicode{"─", "│", "┌", "┐", "└", "┘", "█", "░", "●", "○"};
const Glyphs Glyphs::ascii{"-", "|", "+", "+", "+", "+", "#", ".", "*", "o"};

// ---- snapshot ------------------------------------------------------------------------
TuiState tui_state(const Simulation& sim, std::string console, std::string last_command) {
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
  s.key = sim.key_pressed();
  s.pump = plant.actuator(Actuator::pump);
  s.coarse = plant.actuator(Actuator::coarse);
  s.fine = plant.actuator(Actuator::fine);
  s.blowout = plant.actuator(Actuator::blowout);
  s.lamp = plant.actuator(Actuator::lamp);
  s.console = std::move(console);
  s.last_command = std::move(last_command);
  return s;
}

// ---- grid ------------------------------------------------------------------------------
std::string Screen::row(int y) const {
  std::string out;
  for (int x = 0; x < width_; ++x) out += at(x, y).glyph;
  out.erase(out.find_last_not_of(' ') + 1);
  return out;
}

void Screen::put(int x, int y, std::string_view glyph, Style style) {
  ++writes_;
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  cells_[static_cast<std::size_t>(y * width_ + x)] = Cell{std::string(glyph), style};
}

void Screen::text(int x, int y, std::string_view s, Style style, int max) {
  int cell = 0;
  for (std::size_t i = 0; i < s.size() && cell < max && x + cell < width_; ++cell) {
    const auto lead = static_cast<unsigned char>(s[i]);
    std::size_t length = 1;
    if (lead >= 0xF0) {
      length = 4;
    } else if (lead >= 0xE0) {
      length = 3;
    } else if (lead >= 0xC0) {
      length = 2;
    }
    length = std::min(length, s.size() - i);
    const bool control = length == 1 && (lead < 0x20 || lead >= 0x7F);
    put(x + cell, y, control ? std::string_view("?") : s.substr(i, length), style);
    i += length;
  }
}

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

constexpr int kPlantWidth = 34;

// "Pumpe" -> "Pumpe (pump)" where the glossary knows the word.
std::string with_meaning(std::string_view word) {
  const auto english = display::english_meaning(word);
  return english ? fmt::format("{} ({})", word, *english) : std::string(word);
}

std::string speed_text(const TuiControls& c) {
  if (c.speed <= 0) return "fast";
  if (c.speed >= 10) return fmt::format("x{:.0f}", c.speed);
  return fmt::format("x{:g}", c.speed);
}

void draw_page(Screen& screen, const TuiState& s, int right, int bottom, const Glyphs& g) {
  screen.box(0, 0, right, bottom, Style::frame, g);
  screen.text(2, 0, fmt::format(" display: page {} ({}) ", s.page.id, s.page.name), Style::frame);
  const double sx = static_cast<double>(right - 1) / std::max(1, s.screen_width);
  const double sy = static_cast<double>(bottom - 1) / std::max(1, s.screen_height);
  // A place in cells, kept within a range where every sum below fits an int
  // (a project may give any size; what lies off the screen is clipped).
  static constexpr double kFarOff = 1 << 16;
  const auto cells = [](double v) { return static_cast<int>(std::clamp(std::round(v), -kFarOff, kFarOff)); };
  for (const display::Component& c : s.page.components) {
    const int x = 1 + cells(c.place.x * sx);
    const int y = 1 + cells(c.place.y * sy);
    const int w = std::max(1, cells(c.place.w * sx));
    const int h = std::max(1, cells(c.place.h * sy));
    const int mid = y + h / 2;
    const int room = right - x;  // cells to the box's right edge
    switch (c.kind) {
      case display::Kind::bar: {
        const int inner = std::max(1, w - 2);
        const auto filled = static_cast<int>(std::clamp<std::int64_t>(c.val, 0, 100) * inner / 100);
        screen.put(x, mid, g.vertical, Style::dim);
        for (auto [cx, end] = Screen::clip(x + 1, x + 1 + inner, screen.width()); cx < end; ++cx) {
          const bool on = cx - (x + 1) < filled;
          screen.put(cx, mid, on ? g.full : g.empty, on ? Style::on : Style::dim);
        }
        screen.put(x + inner + 1, mid, g.vertical, Style::dim);
        screen.text(x, mid - 1, fmt::format("{} {}%", with_meaning(c.name), c.val), Style::dim, room);
        break;
      }
      case display::Kind::text:
        screen.box(x, mid - 1, x + w - 1, mid + 1, Style::dim, g);
        screen.text(x + 1, mid, c.txt, Style::bold, w - 2);
        break;
      case display::Kind::indicator: {
        const bool on = c.val > 0;
        const std::string& label = c.label.empty() ? c.name : c.label;
        screen.put(x, mid, on ? g.lamp_on : g.lamp_off, on ? Style::on : Style::dim);
        screen.text(x + 2, mid, label, on ? Style::on : Style::normal, std::min(w, room) - 2);
        if (const auto english = display::english_meaning(label)) {
          screen.text(x + 2, mid + 1, *english, Style::dim, std::min(w, room) - 1);
        }
        break;
      }
      case display::Kind::button: {
        screen.box(x, mid - 1, x + w - 1, mid + 1, Style::button, g);
        const int length = static_cast<int>(c.txt.size());
        screen.text(x + std::max(1, (w - length) / 2), mid, c.txt, Style::button, w - 2);
        break;
      }
    }
  }
}

void draw_plant(Screen& screen, const TuiState& s, int left, int bottom, const Glyphs& g) {
  const int right = left + kPlantWidth - 1;
  screen.box(left, 0, right, bottom, Style::frame, g);
  screen.text(left + 2, 0, " plant ", Style::frame);
  // The tank, 0 to 130 litres from bottom to top.
  const int tank_rows = std::max(10, bottom - 9);
  const int tank_left = left + 2;
  for (int r = 0; r < tank_rows; ++r) {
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
  for (int bit = 6; bit >= 0; --bit) lines += ((s.reading >> bit) & 1) != 0 ? '1' : '0';
  screen.text(x, 1, fmt::format("tank   {:8.2f} l", s.tank_litres), Style::bold);
  screen.text(x, 2, fmt::format("level  {:3d} {}", s.reading, lines));
  screen.text(x, 3, fmt::format("line   {:8.2f} l", s.line_litres));
  auto state = [&](int row, const char* label, bool on, const char* on_text, const char* off_text) {
    screen.text(x, row, label);
    screen.text(x + 9, row, on ? on_text : off_text, on ? Style::on : Style::dim);
  };
  state(5, "key", s.key, "PRESSED", "released");
  state(6, "pump", s.pump, "ON", "off");
  state(7, "coarse", s.coarse, "OPEN", "closed");
  state(8, "fine", s.fine, "OPEN", "closed");
  state(9, "blowout", s.blowout, "OPEN", "closed");
  state(10, "lamp", s.lamp, "ON", "off");
  screen.text(x, 12, fmt::format("dosed  {:8.2f} l", s.dosed_litres));
  int row = tank_rows + 3;
  for (const std::string& note : s.notes) {
    if (row >= bottom) break;
    screen.text(left + 2, row++, note, Style::bold, kPlantWidth - 4);
  }
}

// The description as one line.
std::string one_line(std::string_view text) {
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

void draw_status(Screen& screen, const TuiState& s, const TuiControls& c) {
  const int w = screen.width();
  const int h = screen.height();
  screen.text(0, h - 4, "console ", Style::dim);
  screen.text(8, h - 4, visible(s.console), Style::normal, w - 8);
  screen.text(0, h - 3, "command ", Style::dim);
  screen.text(8, h - 3, visible(s.last_command), Style::dim, w - 8);

  std::string name = s.scenario;
  if (const auto slash = name.rfind('/'); slash != std::string::npos) name = name.substr(slash + 1);
  screen.text(0, h - 2, name, Style::bold);
  const int after = static_cast<int>(name.size()) + 2;
  screen.text(after, h - 2, one_line(s.description), Style::dim, w - after);

  const std::string state = s.finished ? "ended" : c.paused ? "PAUSED" : "running";
  std::string time = fmt::format("t {:.1f} / {:.1f} s  {}{}  ", to_us(s.now) / 1e6, to_us(s.end) / 1e6,
                                 speed_text(c), c.speed_fixed ? " fixed" : "");
  screen.text(0, h - 1, time, Style::bold);
  int x = static_cast<int>(time.size());
  screen.text(x, h - 1, state, c.paused ? Style::warning : Style::normal);
  x += static_cast<int>(state.size()) + 2;
  struct KeyHelp {
    const char* key;
    const char* what;
  };
  for (const KeyHelp k : {KeyHelp{"space", "key"}, KeyHelp{"t", "touch"}, KeyHelp{"p", "pause"},
                          KeyHelp{"+/-", "speed"}, KeyHelp{"q", "quit"}}) {
    screen.text(x, h - 1, k.key, Style::bold);
    x += static_cast<int>(std::string_view(k.key).size()) + 1;
    screen.text(x, h - 1, k.what, Style::dim);
    x += static_cast<int>(std::string_view(k.what).size()) + 2;
  }
}

}  // namespace

Screen tui_layout(const TuiState& state, const TuiControls& controls, int width, int height, const Glyphs& glyphs) {
  Screen screen(std::max(width, 1), std::max(height, 1));
  if (width < kTuiMinWidth || height < kTuiMinHeight) {
    screen.text(0, 0, fmt::format("terminal too small: {} x {} needed, {} x {} here", kTuiMinWidth, kTuiMinHeight,
                                  width, height), Style::warning);
    screen.text(0, 1, "q quits", Style::bold);
    return screen;
  }
  const int bottom = height - 5;  // the boxes' last row
  const int plant_left = width - kPlantWidth;
  draw_page(screen, state, plant_left - 1, bottom, glyphs);
  draw_plant(screen, state, plant_left, bottom, glyphs);
  draw_status(screen, state, controls);
  return screen;
}

// ---- keys ------------------------------------------------------------------------------
std::optional<ViewCommand> key_command(int key) {
  switch (key) {
    case ' ': return ViewCommand::toggle_key;
    case 't': case 'T': return ViewCommand::touch_button;
    case 'p': case 'P': return ViewCommand::toggle_pause;
    case '+': case '=': return ViewCommand::faster;
    case '-': case '_': return ViewCommand::slower;
    case 'q': case 'Q': return ViewCommand::quit;
    default: return std::nullopt;
  }
}

void apply(ViewCommand command, LiveControl& control, std::string_view button) {
  switch (command) {
    case ViewCommand::toggle_key:
      if (control.key_held()) {
        control.release_key();
      } else {
        control.press_key();
      }
      break;
    case ViewCommand::touch_button:
      if (!button.empty()) control.touch(button);
      break;
    case ViewCommand::toggle_pause: control.toggle_pause(); break;
    case ViewCommand::faster:
    case ViewCommand::slower: {
      const double speed = control.speed();
      if (control.speed_held() || speed <= 0) break;
      control.set_speed(command == ViewCommand::faster ? speed * 2 : speed / 2);
      break;
    }
    case ViewCommand::quit: control.quit(); break;
  }
}

std::string button_of(const display::Page& page) {
  for (const display::Component& c : page.components) {
    if (c.kind == display::Kind::button) return c.name;
  }
  return {};
}

// ---- which view ----------------------------------------------------------------------
ViewChoice choose_view(std::string_view requested, bool stdout_is_terminal, int width, int height) {
  if (!requested.empty() && requested != "tui") return {std::string(requested), {}};
  if (!stdout_is_terminal) {
    return {"log", requested.empty() ? "" : "the terminal view needs a terminal: the log view instead"};
  }
  if (width < kTuiMinWidth || height < kTuiMinHeight) {
    return {"log", fmt::format("the terminal view needs {} x {}, the terminal has {} x {}: the log view instead",
                               kTuiMinWidth, kTuiMinHeight, width, height)};
  }
  return {"tui", {}};
}

}  // namespace sim

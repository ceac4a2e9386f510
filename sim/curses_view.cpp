/*
 * Draws the running simulation on the terminal and feeds typed keys to the live control. Two
 * threads share the work: the simulation's calls bring new states, while a key thread reads
 * standard input, watches for a stop request and follows changes of the window's size. Both paint,
 * and ncurses is not made for concurrent calls, so redraw runs with mutex_ held; the same lock
 * covers the state that keys are interpreted against. The terminal is taken before the key thread
 * starts and given back after it has been joined.
 */
#include "sim/curses_view.h"

#include <curses.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "sim/live_control.h"
#include "sim/simulation.h"

namespace sim {

namespace {

// At most 25 frames a second for ordinary samples; keys and resizes redraw without waiting for it.
constexpr auto kFrameInterval = std::chrono::milliseconds(40);

enum Pair : short { kGreen = 1, kCyan, kYellow, kBlue, kRed };

}  // namespace

// The terminal as ncurses drives it: taken in the constructor, given back in
// the destructor.
struct CursesView::Terminal {
  Terminal() {
    // Must come before the codeset is asked for and ncurses starts, since a program begins in the
    // "C" locale and would otherwise not see the user's UTF-8.
    std::setlocale(LC_ALL, "");
    unicode = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
    // newterm returns null on failure where initscr would end the process, so the caller gets an
    // exception with the TERM value in it.
    screen = newterm(nullptr, stdout, stdin);
    if (screen == nullptr) {
      const char* term = std::getenv("TERM");
      throw std::runtime_error(std::string("cannot drive the terminal (TERM=") + (term ? term : "") + ")");
    }
    set_term(screen);
    cbreak();  // keys one by one; Ctrl-C still stops the run
    noecho();
    nonl();
    curs_set(0);
    if (has_colors()) {
      start_color();
      // Without this call the -1 below would not be accepted as the terminal's own background.
      use_default_colors();
      init_pair(kGreen, COLOR_GREEN, -1);
      init_pair(kCyan, COLOR_CYAN, -1);
      init_pair(kYellow, COLOR_YELLOW, -1);
      init_pair(kBlue, COLOR_BLUE, -1);
      init_pair(kRed, COLOR_RED, -1);
    }
  }
  ~Terminal() {
    curs_set(1);
    // The terminal's modes are restored before the screen they belong to is freed.
    endwin();
    delscreen(screen);
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  static attr_t attributes(Style style) {
    const bool colour = has_colors();
    // Without colours the pair adds nothing and the bold and reverse bits remain, so a warning
    // still stands out.
    auto pair = [colour](short p) { return colour ? static_cast<attr_t>(COLOR_PAIR(p)) : attr_t{0}; };
    switch (style) {
      case Style::normal: return A_NORMAL;
      case Style::dim: return A_DIM;
      case Style::bold: return A_BOLD;
      case Style::on: return A_BOLD | pair(kGreen);
      case Style::frame: return pair(kCyan);
      case Style::button: return A_BOLD | pair(kYellow);
      case Style::water: return pair(kBlue);
      case Style::warning: return A_BOLD | A_REVERSE | pair(kRed);
      case Style::pressed: return A_BOLD | A_REVERSE | pair(kYellow);
    }
    return A_NORMAL;
  }

  // Follows the terminal's size; gives it.
  std::pair<int, int> size() {
    winsize w{};
    // Keeps the size ncurses knows when the query fails or reports zero, and resizes only on a
    // real difference.
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &w) == 0 && w.ws_col > 0 && w.ws_row > 0 &&
        (w.ws_col != COLS || w.ws_row != LINES)) {
      resizeterm(w.ws_row, w.ws_col);
    }
    return {COLS, LINES};
  }

  void paint(const Screen& picture) {
    for (int y = 0; y < picture.height(); ++y) {
      move(y, 0);
      // The last cell of the last row is left alone: writing it scrolls some terminals.
      const int width = y == picture.height() - 1 ? picture.width() - 1 : picture.width();
      std::string run;
      Style style = Style::normal;
      // Cells of one style are gathered and written in one call: three dim cells followed by two
      // bold ones make two writes.
      auto flush = [&] {
        attrset(attributes(style));
        addstr(run.c_str());
        run.clear();
      };
      for (int x = 0; x < width; ++x) {
        const Screen::Cell& cell = picture.at(x, y);
        if (cell.style != style && !run.empty()) flush();
        style = cell.style;
        run += cell.glyph;
      }
      if (!run.empty()) flush();
    }
    attrset(A_NORMAL);
    refresh();
  }

  SCREEN* screen = nullptr;
  bool unicode = false;
};

CursesView::CursesView(LiveControl& control, const Summary& summary, std::vector<std::string> notes,
                       std::function<bool()> stop_requested)
    : control_(control),
      summary_(summary),
      notes_(std::move(notes)),
      stop_requested_(std::move(stop_requested)),
      terminal_(std::make_unique<Terminal>()) {
  // Started last because the thread uses the terminal and the other members at once.
  keys_ = std::jthread([this](const std::stop_token& stop) { read_keys(stop); });
}

CursesView::~CursesView() {
  // The thread notices the request when its poll returns, so joining normally takes up to about
  // 100 ms. It must have ended before the members it uses are destroyed.
  keys_.request_stop();
  if (keys_.joinable()) keys_.join();
}

void CursesView::take(const Simulation& sim, bool finished) {
  // The state is built before the lock is taken, so keys are held up only by the swap and the
  // drawing.
  TuiState state = tui_state(sim, feed_, summary_, finished);
  state.notes = notes_;
  const std::lock_guard lock(mutex_);
  state_ = std::move(state);
  redraw();
}

void CursesView::on_sample(const Simulation& sim) {
  // Every frame interval, at the sample a pause begins (drawn as it holds)
  // and at the sample a touch begins (shown however fast the run goes).
  if (drawn_ && std::chrono::steady_clock::now() - last_draw_ < kFrameInterval && !control_.paused() &&
      !feed_.touch_pending()) {
    return;
  }
  take(sim, false);
}

// Skips the frame interval, so the last state is shown however recently a frame was drawn.
void CursesView::on_finish(const Simulation& sim) { take(sim, true); }

void CursesView::hold_until_quit() {
  while (!control_.quit_requested() && !input_ended_) std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

void CursesView::redraw() {
  const auto [width, height] = terminal_->size();
  const TuiControls controls{control_.speed(), control_.paused(), control_.speed_held(), keys_typed_.typing()};
  terminal_->paint(tui_layout(state_, controls, width, height, terminal_->unicode ? Glyphs::unicode : Glyphs::ascii));
  // Every repaint covers the bottom row, so the halt message is laid over it again each time.
  if (!halted_.empty()) {
    mvaddstr(height - 1, 0, halted_.c_str());
    clrtoeol();
    refresh();
  }
  last_draw_ = std::chrono::steady_clock::now();
  drawn_ = true;
}

void CursesView::halted(std::optional<std::uint32_t> pc) {
  const std::lock_guard lock(mutex_);
  char text[40] = "";
  // The text takes 29 characters with its eight hex digits and fits the buffer; no pc leaves it
  // empty, which removes the message.
  if (pc) std::snprintf(text, sizeof text, "halted at PC 0x%08x (gdb)", static_cast<unsigned>(*pc));
  halted_ = text;
  redraw();
}

void CursesView::read_keys(const std::stop_token& stop) {
  bool input = true;  // standard input still open
  int width = 0;
  int height = 0;
  while (!stop.stop_requested()) {
    if (stop_requested_ && stop_requested_()) control_.quit();
    pollfd p{STDIN_FILENO, POLLIN, 0};
    // After the end of input no descriptor is watched and poll is a plain 100 ms wait; a closed
    // input would be ready at once each time and make the loop spin.
    const int ready = ::poll(&p, input ? 1 : 0, 100);
    bool changed = false;
    if (ready > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      unsigned char keys[64];
      const ssize_t n = ::read(STDIN_FILENO, keys, sizeof keys);
      if (n <= 0) {
        input = false;  // no more keys (end of input); Ctrl-C still stops the run
        input_ended_ = true;
      } else {
        const std::lock_guard lock(mutex_);
        // Keys are read against the state last drawn, so the lock keeps a new one from replacing
        // it halfway through the batch.
        for (ssize_t i = 0; i < n; ++i) keys_typed_.key(keys[i], control_, state_);
        changed = true;
      }
    }
    const std::lock_guard lock(mutex_);
    // Until the first sample has been drawn there is no state to show, so neither a key nor a
    // resize may paint.
    if (!drawn_) continue;
    winsize w{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &w) == 0 && (w.ws_col != width || w.ws_row != height)) {
      width = w.ws_col;
      height = w.ws_row;
      changed = true;
    }
    if (changed) redraw();  // the status shows a pause or speed at once, also while the run holds
  }
}

}  // namespace sim

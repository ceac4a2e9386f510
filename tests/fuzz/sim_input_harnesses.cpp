/*
 * Runs arbitrary bytes through the scenario reader, the display-project reader and the virtual
 * display, and reports the first broken promise as text. The two text harnesses parse inside a
 * try: a value that comes back goes to its own checks, while a thrown InputError goes to
 * check_refusal. An accepted project is also run on an Interpreter, which is why its pages and ids
 * are checked first. The byte harness feeds a fresh display one byte at a time and looks at its
 * state after each. An empty string means success throughout, so checks chain by testing for it,
 * and report prints the rest.
 */
#include "tests/fuzz/sim_input_harnesses.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <string_view>

#include "sim/display/interpreter.h"
#include "sim/display/project.h"
#include "sim/input_error.h"
#include "sim/scenario.h"

namespace fuzz {

namespace {

// Three of these in a row end a frame, so a code byte of the same value would blur where the frame
// starts.
constexpr std::uint8_t kTerminator = 0xFF;

// The view copies nothing and has no closing zero: the bytes must outlive it, and readers must go
// by its size.
std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::string report(const char* harness, std::string error) {
  if (!error.empty()) std::fprintf(stderr, "%s: %s\n", harness, error.c_str());
  return error;
}

// Whether `text` would reach a terminal as anything but printable text: a
// C0 control, DEL, a byte that is not part of well-formed UTF-8, or a C1
// control (U+0080..U+009F).
bool shows_control_bytes(std::string_view text) {
  // Each round takes one whole character. Line feed and tab count as control bytes too, so a
  // message has to fit on one line.
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<std::uint8_t>(text[i]);
    if (b < 0x20 || b == 0x7F) return true;
    if (b < 0x80) {
      ++i;
      continue;
    }
    // The lead byte gives the length; 0 marks a stray continuation byte (0x80..0xBF) or the leads
    // 0xC0 and 0xC1, which could only start overlong forms. The size test after it keeps the inner
    // loop from reading past the end.
    const std::size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 ? 2 : 0;
    if (length == 0 || b > 0xF4 || i + length > text.size()) return true;
    // The mask keeps the lead's payload: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. For C2 9F that
    // gives 2, then 2 << 6 | 0x1F = 0x9F, a C1 control; C2 A0 gives 0xA0 and passes.
    std::uint32_t code = b & (0x3F >> (length - 1));
    for (std::size_t k = 1; k < length; ++k) {
      const auto c = static_cast<std::uint8_t>(text[i + k]);
      if ((c & 0xC0) != 0x80) return true;
      code = code << 6 | (c & 0x3F);
    }
    // Overlong forms are turned down by value: E0 80 80 decodes to 0, below the 0x800 that three
    // bytes are for. Surrogates and codes past 0x10FFFF go the same way.
    const std::uint32_t shortest = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    if (code < shortest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return true;
    if (code <= 0x9F) return true;  // C1 control
    i += length;
  }
  return false;
}

// Counts the piece after the last line feed as a line, so an empty text has 1 line and "a\n" has
// 2; a refusal at the very end of the text may name that last one.
std::size_t line_count(std::string_view text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
}

// What every refusal must be: an InputError naming the origin and a line of
// the text, printable on a terminal.
std::string check_refusal(const sim::InputError& e, std::string_view text, std::string_view origin) {
  if (e.file() != origin) return "the message names another file";
  if (e.line() < 0 || static_cast<std::size_t>(e.line()) > line_count(text)) {
    return "the message names line " + std::to_string(e.line()) + ", beyond the text";
  }
  if (shows_control_bytes(e.what())) return "the message shows control bytes raw";
  return "";
}

// Each answer is one frame: a code byte (never 0xFF, unless a scenario told
// the display to answer everything with that code), then the terminator.
std::string check_frames(const std::vector<sim::display::Bytes>& frames, bool code_ff_allowed = false) {
  // The size test comes first because front() and end() - 3 need the bytes to be there. 1A FF FF
  // FF passes, FF FF FF FF only with code_ff_allowed. No frames at all pass too, so callers must
  // check separately that a command took effect.
  for (const sim::display::Bytes& f : frames) {
    if (f.size() < 4 || (f.front() == kTerminator && !code_ff_allowed) ||
        !std::all_of(f.end() - 3, f.end(), [](std::uint8_t b) { return b == kTerminator; })) {
      return "an answer is not a frame with its terminator";
    }
  }
  return "";
}

std::string check_components(const sim::display::Project& project) {
  for (const sim::display::Page& page : project.pages) {
    for (const sim::display::Component& c : page.components) {
      // A text of exactly maxl bytes still fits.
      if (c.has_txt() && c.txt.size() > c.maxl) return "component " + c.name + " holds a text longer than its maxl";
    }
  }
  return "";
}

std::string check_project(const sim::display::Project& project) {
  if (project.pages.empty()) return "a project without pages was taken";
  std::set<std::uint8_t> page_ids;
  for (const sim::display::Page& page : project.pages) {
    if (!page_ids.insert(page.id).second) return "two pages with the same id";
    // Fresh sets for each page: an id or a name may come back on another page, but not on the same
    // one.
    std::set<std::uint8_t> ids;
    std::set<std::string> names;
    for (const sim::display::Component& c : page.components) {
      if (!ids.insert(c.id).second || !names.insert(c.name).second) return "two components with the same id or name";
    }
  }
  if (std::string error = check_components(project); !error.empty()) return error;

  // The display runs on it: every page shown, every component read and touched.
  sim::display::Interpreter display(project);
  for (const sim::display::Page& page : project.pages) {
    if (std::string error = check_frames(display.execute("page " + std::to_string(page.id))); !error.empty()) return error;
    // A well-formed error frame would satisfy check_frames, so only the page id proves that the
    // command was carried out.
    if (display.page_id() != page.id) return "page " + std::to_string(page.id) + " could not be shown";
    for (const sim::display::Component& c : page.components) {
      // Both attributes are asked of every component, whatever its kind: where one does not apply,
      // any answer must still be a proper frame.
      for (const char* attribute : {".txt", ".val"}) {
        if (std::string error = check_frames(display.execute("get " + c.name + attribute)); !error.empty()) return error;
      }
      if (std::string error = check_frames(display.touch(c.name, true)); !error.empty()) return error;
    }
  }
  return "";
}

std::string check_scenario(const sim::Scenario& s) {
  // The comparison is strict, so actions at the same time are in order; one exactly at the end of
  // the run is allowed as well.
  if (!std::is_sorted(s.actions.begin(), s.actions.end(),
                      [](const sim::Action& a, const sim::Action& b) { return a.at < b.at; })) {
    return "the actions are not in time order";
  }
  for (const sim::Action& a : s.actions) {
    if (a.at > s.end) return "an action after the end of the run was taken";
  }
  return "";
}

}  // namespace

std::string run_scenario_text(std::span<const std::uint8_t> bytes) {
  const std::string_view text = as_text(bytes);
  const std::string origin = "fuzz.scn";
  std::string error;
  // Only InputError counts as a refusal. Any other exception leaves the harness, and the fuzzer
  // sees it as a crash.
  try {
    error = check_scenario(sim::Scenario::parse(text, origin));
  } catch (const sim::InputError& e) {
    error = check_refusal(e, text, origin);
  }
  return report("scenario", std::move(error));
}

std::string run_project_text(std::span<const std::uint8_t> bytes) {
  const std::string_view text = as_text(bytes);
  const std::string origin = "fuzz.txt";
  std::string error;
  try {
    error = check_project(sim::display::Project::parse(text, origin));
  } catch (const sim::InputError& e) {
    error = check_refusal(e, text, origin);
  }
  return report("display project", std::move(error));
}

std::string run_display_bytes(std::span<const std::uint8_t> program) {
  // Built once and never changed, so it also serves below as the record of the values the
  // components started with.
  static const sim::display::Project kProject = sim::display::Project::builtin();
  sim::display::Interpreter display(kProject);
  if (!program.empty()) {
    display.faults().silent = (program[0] & 1) != 0;
    // A one-byte program with bit 1 set has no code to read, so it uses 0.
    if ((program[0] & 2) != 0) display.faults().error_all = program.size() > 1 ? program[1] : 0;
  }
  std::string error;
  // Bytes 0 and 1 are settings even when their bits are clear; subspan(2) on a shorter program
  // would be undefined, hence the size test.
  const std::span<const std::uint8_t> stream = program.size() > 2 ? program.subspan(2) : std::span<const std::uint8_t>{};
  for (std::size_t i = 0; i < stream.size() && error.empty(); ++i) {
    const std::vector<sim::display::Bytes> answers = display.receive(stream[i]);
    error = check_frames(answers, display.faults().error_all == kTerminator);
    // These checks overwrite error, so when several fail on the same byte the last one is
    // reported; the loop then stops.
    if (display.faults().silent && !answers.empty()) error = "a silent display answered";
    // Looked at after every byte, so a command that never ends cannot grow the buffer unnoticed.
    if (display.pending_bytes() > sim::display::Interpreter::kMaxCommand + 2) {
      error = "the display buffers " + std::to_string(display.pending_bytes()) + " bytes of one command";
    }
    if (display.project().page(display.page_id()) == nullptr) error = "the display shows a page it does not have";
  }
  if (error.empty()) error = check_components(display.project());
  if (error.empty()) {
    for (const sim::display::Component& c : display.page().components) {
      // A value outside 0..100 is accepted only if the component started with it: one that starts
      // at 150 may stay there, but one that goes from 20 to 150 is an error. Only the page shown
      // last is looked at.
      if (c.has_val() && (c.val < 0 || c.val > 100) && c.val != kProject.page(display.page_id())->find(c.name)->val) {
        error = "component " + c.name + " took a value outside 0..100";
      }
    }
  }
  return report("display interpreter", std::move(error));
}

}  // namespace fuzz

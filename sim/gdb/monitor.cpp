/*
 * Turns the text of a monitor command into a typed value, or into a message to print when the
 * words do not fit. The text is split at blanks, the first word picks the command, and the number
 * of remaining words is checked before they are read. Commands that act on the plant or the core
 * are rewritten as scenario lines and carried on as text, so their arguments are not judged here.
 * Nothing is executed and no state is kept.
 */
#include "sim/gdb/monitor.h"

#include <vector>

#include "sim/scenario.h"
#include "sim/text_util.h"

namespace gdb {

namespace {

// The words are views into `text` and live only as long as it does; blank text gives no words.
std::vector<std::string_view> words_of(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t start = text.find_first_not_of(" \t", at);
    if (start == std::string_view::npos) break;
    // The last word has no blank after it, so find_first_of gives npos and min turns that into the
    // end of the text. In " key  press" the words span 1 to 4 and 6 to 11.
    const std::size_t end = std::min(text.find_first_of(" \t", start), text.size());
    words.push_back(text.substr(start, end - start));
    at = end;
  }
  return words;
}

// Matched exactly, case included. The usage lines and the help text spell these names out again,
// so a new one has to be added there too.
constexpr std::string_view kBreakLines[] = {"pump", "coarse", "fine", "blowout", "lamp", "expect"};

// Runs of blanks between the words shrink to one space.
std::string join(const std::vector<std::string_view>& words, std::size_t from) {
  std::string line;
  for (std::size_t i = from; i < words.size(); ++i) {
    if (!line.empty()) line += ' ';
    line += words[i];
  }
  return line;
}

}  // namespace

std::string_view monitor_help() {
  return "monitor commands of dosing-sim (virtual time stands still while the core is halted):\n"
         "  time                         the virtual time and the instructions executed\n"
         "  plant                        the tank, the level lines, the key and the actuators\n"
         "  key press|release            the start key, as the scenario line does\n"
         "  level VOLUME                 puts the tank's level there (litres: 20, 20.5l)\n"
         "  inject ...                   a fault of the core or a peripheral, as the scenario line\n"
         "                               (hang, hang at SYMBOL, jump ADDRESS, flip ram ADDRESS BIT,\n"
         "                               flip reg NAME BIT, skip, stop-tick, stop-uart N)\n"
         "  run T                        goes on for T of virtual time (e.g. 2s, 150ms), then stops\n"
         "  break-on pump|coarse|fine|blowout|lamp [off]   stops when that line changes\n"
         "  break-on expect [off]        stops when an expectation of the scenario fails\n"
         "  break-on                     lists what break-on stops at\n"
         "  reset                        a system reset of the chip (the plant and display go on)\n"
         "  help                         this list\n"
         "After run and reset the core's registers have changed behind gdb's back: flushregs.\n";
}

// The results hold strings of their own, since the words point into the caller's text.
std::variant<MonitorCommand, std::string> parse_monitor(std::string_view text) {
  const std::vector<std::string_view> words = words_of(text);
  // This has to come first: words[0] needs a word, and the count below would wrap around for an
  // empty list. Words after `help` are ignored.
  if (words.empty() || words[0] == "help") return monitor::Help{};
  const std::string_view name = words[0];
  const std::size_t args = words.size() - 1;
  using Parsed = std::variant<MonitorCommand, std::string>;
  // Wrapped in Parsed so that both branches of the conditionals below have the same type.
  const auto usage = [&](std::string_view form) { return Parsed{"usage: monitor " + std::string(form) + "\n"}; };
  if (name == "time") return args == 0 ? Parsed{monitor::Time{}} : usage("time");
  if (name == "plant") return args == 0 ? Parsed{monitor::Plant{}} : usage("plant");
  if (name == "reset") return args == 0 ? Parsed{monitor::Reset{}} : usage("reset");
  if (name == "key") {
    if (args != 1 || (words[1] != "press" && words[1] != "release")) return usage("key press|release");
    return monitor::Act{"key " + std::string(words[1])};
  }
  if (name == "level") {
    if (args != 1) return usage("level VOLUME");
    // `level 20.5l` becomes `plant level 20.5l`; whether the volume is a valid one is not checked
    // here.
    return monitor::Act{"plant level " + std::string(words[1])};
  }
  if (name == "inject") {
    if (args == 0) return usage("inject hang|hang at SYMBOL|jump ADDRESS|flip ...|skip|stop-tick|stop-uart N");
    // Joined from word 0, because the scenario line starts with `inject` as well.
    return monitor::Act{join(words, 0)};
  }
  if (name == "run") {
    // A missing, surplus or unreadable time ends up as nullopt, so one test covers them together
    // with a length of zero.
    const auto length = args == 1 ? sim::parse_time(words[1]) : std::nullopt;
    if (!length || *length == 0) return usage("run T (a virtual time after now: 2s, 150ms)");
    return monitor::Run{*length};
  }
  if (name == "break-on") {
    if (args == 0) return monitor::BreakOnList{};
    // `off` counts only as the second argument. `break-on pump on` is refused just below, and
    // `break-on off` finds no line of that name and ends in the usage text.
    const bool off = args == 2 && words[2] == "off";
    if (args > 2 || (args == 2 && !off)) return usage("break-on pump|coarse|fine|blowout|lamp|expect [off]");
    for (const std::string_view line : kBreakLines) {
      if (words[1] == line) return monitor::BreakOn{std::string(line), !off};
    }
    return usage("break-on pump|coarse|fine|blowout|lamp|expect [off]");
  }
  return "unknown monitor command " + sim::printable(sim::quote_word(name)) + " (monitor help lists them)\n";
}

}  // namespace gdb

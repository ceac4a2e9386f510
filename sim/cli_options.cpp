/*
 * Turns argv into the settings of a run, or into an exit status once help or a refusal has been
 * printed. The parser checks each word alone with the small check functions, which return an empty
 * string for a good value and the complaint otherwise. Rules between options follow in
 * parse_command_line, where the first one broken ends the work. The view is then chosen from the
 * request and the terminal, and the default speed from the view, so these steps must keep their
 * order. The options as given are recorded last for the trace, apart from the values derived from
 * them.
 */
#include "sim/cli_options.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iostream>

#include "sim/exit_status.h"
#include "sim/loopback.h"
#include "sim/scenario.h"
#include "sim/serial_device.h"
#include "sim/text_util.h"
#include "sim/tui_layout.h"

namespace sim {

namespace {

constexpr double kMinSpeed = 0.001;
constexpr double kMaxSpeed = 1'000'000;

// The whole word must be the number; NaN and infinities are none. Beyond the
// range the pacer's conversion of virtual time to wall time would overflow
// (or the factor means "as fast as possible").
std::string check_speed(const std::string& text) {
  double value = 0;
  // from_chars takes a minus but no plus, so one leading plus is stepped over: "+2" reads as 2.
  // "2x" fails because the number ends before the word does, and "-2" fails on its sign.
  const char* first = text.data() + (text.starts_with('+') ? 1 : 0);
  const char* last = text.data() + text.size();
  const auto [end, error] = std::from_chars(first, last, value);
  if (error != std::errc{} || end != last || !std::isfinite(value) || value <= 0) {
    return "must be a positive number: " + printable(text);
  }
  if (value < kMinSpeed || value > kMaxSpeed) {
    return fmt::format("must be between {} and {}: {}", kMinSpeed, kMaxSpeed, printable(text));
  }
  return "";
}

std::string check_time(const std::string& text) {
  // Only the form is tested here and the value dropped; parse_command_line converts the text again
  // once the parser is done.
  if (parse_time(text)) return "";
  return "bad time '" + printable(text) + "' (expected e.g. 90s, 1500ms, 2min)";
}

std::string check_file_name(const std::string& text) { return text.empty() ? "an empty file name" : ""; }

// A check that adds nothing to the option's line in --help.
CLI::Validator quiet_check(std::string (*check)(const std::string&)) {
  return CLI::Validator([check](std::string& text) { return check(text); }, "");
}

// The options as given, for the run's first trace record.
Json options_given(const CLI::App& app) {
  Json given = Json::object();
  for (const CLI::Option* option : app.get_options()) {
    // Options left at their defaults are not recorded, so the record shows what was typed and not
    // what it led to.
    if (option->count() == 0 || option->get_name() == "--help") continue;
    // Drops the two leading dashes, which relies on each option having a long name: "--vcd-values"
    // becomes "vcd-values".
    const std::string name = option->get_name().substr(2);
    // A flag expects no value and is recorded as true. An option that may take several, such as
    // --only, becomes a list even when one word was given.
    if (option->get_expected_min() == 0) {
      given[name] = true;
    } else if (option->get_expected_max() > 1) {
      given[name] = option->as<std::vector<std::string>>();
    } else {
      given[name] = latin1_to_utf8(option->as<std::string>());
    }
  }
  return given;
}

// The first word on the command line that no option takes, with the known
// option nearest to it; else the parser's own words.
std::string refusal_of(const CLI::App& app, const CLI::ParseError& error) {
  // Only words left over get the hint below; a bad value or a missing argument keeps the parser's
  // message.
  if (dynamic_cast<const CLI::ExtrasError*>(&error) == nullptr || app.remaining().empty()) return error.what();
  const std::string word = app.remaining().front();
  if (!word.starts_with("-")) return "unexpected word " + quote_word(word) + " (every option begins with --)";
  // Cuts off an attached value so that it does not count as edits: "--sped=2" is compared as
  // "--sped", one letter from "--speed".
  const std::string name = word.substr(0, word.find('='));
  std::string best;
  std::size_t best_distance = 3;  // at most two edits away
  for (const CLI::Option* option : app.get_options()) {
    const std::size_t d = edit_distance(name, option->get_name());
    // Strictly less, so that of two equally near options the one registered first is suggested.
    if (d < best_distance) {
      best = option->get_name();
      best_distance = d;
    }
  }
  const std::string hint = best.empty() ? " (--help lists them)" : " (did you mean '" + best + "'?)";
  return "unknown option " + quote_word(name) + hint;
}

// The port the web view will listen on, if another program holds it: why.
std::string port_in_use(int port) {
  // Tries the port by binding it, and the empty string means that worked. On failure errno
  // supplies both the reason and, for a port in use, the advice to take port 0.
  if (bind_loopback(port).valid()) return "";
  return fmt::format("--port {}: cannot listen on 127.0.0.1:{}: {}{}", port, port, std::strerror(errno),
                     errno == EADDRINUSE ? " (another program has it; --port 0 takes any free one)" : "");
}

ViewChoice view_for_this_terminal(const std::string& requested) {
  const bool terminal = ::isatty(STDOUT_FILENO) != 0;
  // The size stays 0 x 0 when the output is no terminal or the query fails, so choose_view gets no
  // invented dimensions.
  winsize size{};
  if (terminal) ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size);
  return choose_view(requested, terminal, size.ws_col, size.ws_row);
}

}  // namespace

// The parser keeps references to the fields of options and to the locals below and writes through
// them in app.parse, so these must stay in place until then. Locals such as fast and no_wait hold
// words that reach the result only through the later checks and defaults.
CommandLine parse_command_line(int argc, char** argv) {
  CLI::App app{
      "dosing-sim: the dosing station's firmware on a simulated STM32F103 with its plant and touch display.\n"
      "Runs a scenario (default: one complete dosing cycle from an empty tank) and shows it live, as a log or\n"
      "not at all; writes a JSON Lines trace and a VCD waveform file on request; prints a summary at the end."};
  CliOptions options;
  std::string until_text;
  std::string requested_view;
  bool fast = false;
  const CLI::Validator file_name = quiet_check(check_file_name);
  app.add_option("--scenario", options.scenario_path, "scenario file (see sim/scenarios/README.md)")
      ->check(file_name);
  app.add_option("--until", until_text, "end of the run in virtual time, e.g. 90s (default: the scenario's end)")
      ->check(quiet_check(check_time));
  app.add_option("--trace", options.outputs.trace, "write a JSON Lines trace to this file")->check(file_name);
  app.add_option("--vcd", options.outputs.vcd, "write a VCD waveform file")->check(file_name);
  app.add_flag("--vcd-values", options.outputs.vcd_values,
               "add the level as a 7-bit vector and the tank volume as a real to the VCD (GTKWave reads them; "
               "sigrok and PulseView cannot)");
  app.add_option("--view", requested_view,
                 "tui, web (a page served on 127.0.0.1), log or none (default: tui on a terminal, log otherwise)")
      ->check(CLI::IsMember({"tui", "web", "log", "none"}));
  const CLI::Option* port =
      app.add_option("--port", options.port, "the web view's port on 127.0.0.1 (default 8080; 0: any free port)")
          ->check(CLI::Range(0, 65535));
  app.add_option("--report", options.outputs.report, "write a self-contained HTML report of the run to this file")
      ->check(file_name);
  CLI::Option* speed =
      app.add_option("--speed", options.speed,
                     "run N times as fast as real time (default: real time for tui and web and with a serial port, "
                     "as fast as possible for log and none)")
          ->check(CLI::Validator([](std::string& text) { return check_speed(text); }, "POSITIVE", "positive"));
  // The parser itself refuses --fast beside --speed, so the code after it never has to weigh one
  // against the other.
  CLI::Option* fast_flag = app.add_flag("--fast", fast, "run as fast as possible")->excludes(speed);
  app.add_option("--image", options.image_path,
                 "run this board image (dosing.elf) on the emulated Cortex-M3 instead of the firmware built in");
  app.add_flag("--stop-on-fault", options.stop_on_fault,
               "end the run at the first fault exception of the firmware (status 1) instead of letting its handler "
               "take it");
  // Parsed into a plain int because 0 is a valid request here; whether the option was given is
  // known from its count, and only then is the optional field set.
  int gdb_port = 0;
  const CLI::Option* gdb = app.add_option("--gdb", gdb_port,
                                          "serve gdb's remote protocol on 127.0.0.1:PORT (0: a free port, printed) "
                                          "for the board image: break, step, watch, go back; virtual time stands "
                                          "still while the core is halted")
                               ->type_name("PORT")
                               ->check(CLI::Range(0, 65535));
  app.add_flag("--gdb-wait", options.gdb_wait, "with --gdb: the core waits at the reset vector until gdb attaches");
  app.add_option("--project", options.project_path, "display project file (default: the built-in page 0)")
      ->check(file_name);
  app.add_option("--summary-json", options.outputs.summary_json, "write the summary as JSON to this file")
      ->check(file_name);
  app.add_option("--record-scenario", options.outputs.record_scenario,
                 "write the run as a scenario that replays it: the scenario given with the key presses, touches and "
                 "fault switches of the live view inserted at their times")
      ->check(file_name);
  // IsMember needs a container of its own strings to compare with, so the record kinds are copied.
  std::vector<std::string> kinds(record_kinds().begin(), record_kinds().end());
  // The comma splits one word into several, each checked alone: "cmd,pin" gives two kinds, and an
  // unknown one among them refuses the command line.
  app.add_option("--only", options.only, "the log view prints only these record kinds, e.g. cmd,pin,console")
      ->delimiter(',')
      ->check(CLI::IsMember(kinds));
  // A serial port to the outside runs at real time.
  app.add_option("--display-port", options.display_port,
                 "connect the display port (USART3, 9600 8N1) to this serial device, or to a new pseudo-terminal "
                 "(pty) whose name is printed; the run goes at real time")
      ->type_name("DEVICE|pty")
      ->check(file_name)
      ->excludes(fast_flag);
  app.add_option("--console-port", options.console_port, "connect the console port (USART2, 4800 8N1) likewise")
      ->type_name("DEVICE|pty")
      ->check(file_name)
      ->excludes(fast_flag);
  bool no_wait = false;
  app.add_flag("--no-wait", no_wait,
               "start at once: without it a port on a pseudo-terminal holds the run at time 0 until a program "
               "opens it");
  try {
    // A call for help is a kind of ParseError in this library, so its handler has to stand before
    // the general one; otherwise --help would be reported as a refusal.
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return {std::nullopt, app.exit(e) == 0 ? exit_status::kDone : exit_status::kBadInput};
  } catch (const CLI::ParseError& e) {
    std::cerr << "dosing-sim: " << printable(refusal_of(app, e)) << "\nRun with --help for more information.\n";
    return {std::nullopt, exit_status::kBadInput};
  }

  // Prints the reason and yields a result without options, so that each check below can refuse in
  // one return.
  const auto refuse = [](const char* why) {
    std::cerr << "dosing-sim: " << why << "\n";
    return CommandLine{std::nullopt, exit_status::kBadInput};
  };
  // "pty" asks for a new pseudo-terminal and names no file, so it enters the comparison as an
  // empty name, just like a port option that was not given.
  const auto device = [](const std::string& port) { return port == "pty" ? std::string() : port; };
  // Compares the names of the files to be written with one another's and with the inputs before
  // the run opens anything.
  if (const std::string clash = output_clash(
          {{"--trace", options.outputs.trace},
           {"--vcd", options.outputs.vcd},
           {"--summary-json", options.outputs.summary_json},
           {"--report", options.outputs.report},
           {"--record-scenario", options.outputs.record_scenario}},
          {{"--scenario", options.scenario_path},
           {"--project", options.project_path},
           {"--image", options.image_path},
           {"--display-port", device(options.display_port)},
           {"--console-port", device(options.console_port)}});
      !clash.empty()) {
    return refuse(clash.c_str());
  }
  // A speed of 0 can only mean that --speed was not given, as check_speed refuses it. With a port,
  // --speed 1 passes and --speed 2 is refused; --fast was already excluded by the parser.
  if (options.bridged() && options.speed > 0 && options.speed != 1) {
    return refuse("a serial port to the outside runs at real time: no --fast, no --speed but 1");
  }
  // One pseudo-terminal among the two ports is enough, since there is then something to wait for.
  if (no_wait && options.display_port != "pty" && options.console_port != "pty") {
    return refuse("--no-wait is for a port on a pseudo-terminal (--display-port pty, --console-port pty)");
  }
  options.wait_for_ports = !no_wait;
  if (gdb->count() > 0) {
    if (options.image_path.empty()) return refuse("--gdb debugs the board image: it needs --image");
    options.gdb_port = gdb_port;
  }
  // Must follow the block above, which sets gdb_port.
  if (options.gdb_wait && !options.gdb_port) return refuse("--gdb-wait holds the core for gdb: it needs --gdb");
  // The count is asked because the default of 8080 cannot show whether the user chose a port.
  if (port->count() > 0 && requested_view != "web") return refuse("--port is the web view's: it needs --view web");
  // Port 0 takes whatever is free, so there is nothing to test. A taken port is reported here,
  // before the terminal view or the run begins.
  if (requested_view == "web" && options.port != 0) {
    if (const std::string why = port_in_use(options.port); !why.empty()) return refuse(why.c_str());
  }
  const ViewChoice choice = view_for_this_terminal(requested_view);
  if (!choice.note.empty()) std::cerr << "dosing-sim: " << choice.note << "\n";
  options.view = choice.view;
  // This looks at the view chosen, not the one requested: --only without --view passes when the
  // output goes to a file, where log is the default, and is refused where the terminal view is
  // taken.
  if (!options.only.empty() && options.view != "log") {
    return refuse("--only chooses what the log view prints: it needs --view log");
  }

  // The text passed check_time, so this gives a value; without --until the field stays empty and
  // the scenario's own end holds.
  if (!until_text.empty()) options.until = parse_time(until_text);
  // Needs the chosen view, so it comes after it. A bridged run always gets 1. Otherwise --view web
  // alone gets 1, --view web --fast keeps 0, --view tui --speed 5 keeps 5, and a log without
  // either keeps 0, as fast as it goes.
  if (options.bridged() || (!fast && options.speed == 0 && (options.view == "tui" || options.view == "web"))) {
    options.speed = 1;
  }
  options.info = RunInfo{options.scenario_path.empty() ? std::string(kBuiltinScenarioName) : options.scenario_path,
                         std::string(firmware_build()), options_given(app)};
  return {std::move(options), exit_status::kDone};
}

}  // namespace sim

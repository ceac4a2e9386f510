// dosing-sim: runs the firmware on the simulated chip against the plant model
// and the virtual display, as a scenario says, and shows or records the run.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <charconv>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "platform/host/chip.h"
#include "sim/input_error.h"
#include "sim/scenario.h"
#include "sim/simulation.h"
#include "sim/summary.h"
#include "sim/text_util.h"
#include "sim/trace.h"
#include "sim/views.h"

namespace {

constexpr int kBadInput = 2;
constexpr double kMinSpeed = 0.001;
constexpr double kMaxSpeed = 1'000'000;

// Ctrl-C in the live view: stop at the next sample, still print the summary.
volatile std::sig_atomic_t g_interrupted = 0;

struct Interrupted {};

class InterruptCheck : public sim::EventSink {
 public:
  void on_sample(const sim::Simulation&) override {
    if (g_interrupted) throw Interrupted{};
  }
};

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "dosing-sim: the dosing station's firmware on a simulated STM32F103 with its plant and touch display.\n"
      "Runs a scenario (default: one complete dosing cycle from an empty tank) and shows it live, as a log or\n"
      "not at all; writes a JSON Lines trace and a VCD waveform file on request; prints a summary at the end."};
  std::string scenario_path;
  std::string until_text;
  std::string trace_path;
  std::string vcd_path;
  std::string view_name;
  std::string project_path;
  double speed = 0;
  bool fast = false;
  app.add_option("--scenario", scenario_path, "scenario file (see sim/scenarios/README.md)");
  app.add_option("--until", until_text, "end of the run in virtual time, e.g. 90s (default: the scenario's end)");
  app.add_option("--trace", trace_path, "write a JSON Lines trace to this file");
  app.add_option("--vcd", vcd_path, "write a VCD waveform file");
  app.add_option("--view", view_name, "tui, log or none (default: tui on a terminal, log otherwise)")
      ->check(CLI::IsMember({"tui", "log", "none"}));
  app.add_option("--speed", speed, "run N times as fast as real time (default: real time for tui, as fast as "
                                   "possible otherwise)")
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            // The whole word must be the number; NaN and infinities are none.
            // Beyond the range the pacer's conversion of virtual time to wall
            // time would overflow (or the factor means "as fast as possible").
            double value = 0;
            const char* first = text.data() + (text.starts_with('+') ? 1 : 0);
            const char* last = text.data() + text.size();
            const auto [end, error] = std::from_chars(first, last, value);
            if (error != std::errc{} || end != last || !std::isfinite(value) || value <= 0) {
              return "must be a positive number: " + sim::printable(text);
            }
            if (value < kMinSpeed || value > kMaxSpeed) {
              return fmt::format("must be between {} and {}: {}", kMinSpeed, kMaxSpeed, sim::printable(text));
            }
            return "";
          },
          "POSITIVE", "positive"));
  app.add_flag("--fast", fast, "run as fast as possible");
  app.add_option("--project", project_path, "display project file (default: the built-in page 0)");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int code = app.exit(e);
    return code == 0 ? 0 : kBadInput;
  }
  if (fast && speed > 0) {
    std::cerr << "dosing-sim: --fast and --speed exclude each other\n";
    return kBadInput;
  }

  std::optional<sim::Scenario> scenario;
  std::optional<sim::display::Project> project;
  try {
    scenario = scenario_path.empty() ? sim::Scenario::builtin_default() : sim::Scenario::load(scenario_path);
    project = project_path.empty() ? sim::display::Project::builtin() : sim::display::Project::load(project_path);
  } catch (const sim::InputError& e) {
    std::cerr << "dosing-sim: " << e.what() << "\n";
    return kBadInput;
  }
  std::optional<sim::Ticks> until;
  if (!until_text.empty()) {
    until = sim::parse_time(until_text);
    if (!until) {
      std::cerr << "dosing-sim: --until: bad time '" << sim::printable(until_text) << "' (expected e.g. 90s, 1500ms, 2min)\n";
      return kBadInput;
    }
  }
  if (view_name.empty()) view_name = ::isatty(STDOUT_FILENO) ? "tui" : "log";
  if (!fast && speed == 0 && view_name == "tui") speed = 1;

  try {
    sim::Simulation simulation(std::move(*scenario), std::move(*project));
    std::unique_ptr<sim::OutputFile> trace_file;
    std::unique_ptr<sim::OutputFile> vcd_file;
    std::unique_ptr<sim::JsonlTrace> trace;
    std::unique_ptr<sim::VcdTrace> vcd;
    try {
      if (!trace_path.empty()) trace_file = std::make_unique<sim::OutputFile>(trace_path);
      if (!vcd_path.empty()) vcd_file = std::make_unique<sim::OutputFile>(vcd_path);
    } catch (const std::exception& e) {  // an output file that cannot be written is bad input
      std::cerr << "dosing-sim: " << e.what() << "\n";
      return kBadInput;
    }
    if (trace_file) {
      trace = std::make_unique<sim::JsonlTrace>(*trace_file);
      simulation.add_sink(trace.get());
    }
    if (vcd_file) {
      vcd = std::make_unique<sim::VcdTrace>(*vcd_file);
      simulation.add_sink(vcd.get());
    }
    sim::Summary summary(simulation);
    simulation.add_sink(&summary);
    std::unique_ptr<sim::EventSink> view;
    if (view_name == "tui") view = std::make_unique<sim::TerminalView>(stdout);
    if (view_name == "log") view = std::make_unique<sim::LogView>(stdout);
    if (view) simulation.add_sink(view.get());
    std::optional<sim::Pacer> pacer;
    if (speed > 0) {
      pacer.emplace(speed);
      simulation.add_sink(&*pacer);
    }
    InterruptCheck interrupt_check;
    simulation.add_sink(&interrupt_check);
    std::signal(SIGINT, [](int) { g_interrupted = 1; });

    int status = 0;
    try {
      simulation.run(firmware_main, until);
    } catch (const Interrupted&) {
      std::cout << "\x1b[0m\x1b[?25h\ninterrupted\n";
      status = 130;
    }
    std::cout << summary.text();
    return status;
  } catch (const sim::InputError& e) {
    std::cerr << "dosing-sim: " << e.what() << "\n";
    return kBadInput;
  } catch (const sim::BusFault& e) {
    std::cerr << "dosing-sim: the simulated chip stopped: " << e.what() << "\n";
    return 1;
  } catch (const std::exception& e) {
    std::cerr << "dosing-sim: " << e.what() << "\n";
    return 1;
  }
}

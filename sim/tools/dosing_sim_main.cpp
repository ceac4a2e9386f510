// dosing-sim: runs the firmware on the simulated chip against the plant model
// and the virtual display, as a scenario says, and shows or records the run.
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <charconv>
#include <csignal>
#include <cstring>
#include <vector>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/host/chip.h"
#include "platform/host/emulated_core.h"
#include "platform/host/firmware_image.h"
#include "sim/firmware_entry.h"
#include "sim/image_probe.h"
#include "sim/input_error.h"
#include "sim/json.h"
#include "sim/live_control.h"
#include "sim/records.h"
#include "sim/run_report.h"
#include "sim/scenario.h"
#include "sim/serial_bridge.h"
#include "sim/serial_device.h"
#include "sim/simulation.h"
#include "sim/summary.h"
#include "sim/text_util.h"
#include "sim/trace.h"
#include "sim/tui_layout.h"
#include "sim/view_modules.h"
#include "sim/views.h"

namespace {

// Exit statuses (sim/README.md lists them).
constexpr int kChipStopped = 1;
constexpr int kBadInput = 2;
constexpr int kExpectationFailed = 3;
constexpr int kOutputFailed = 4;
constexpr double kMinSpeed = 0.001;
constexpr double kMaxSpeed = 1'000'000;

// Ctrl-C, SIGTERM (timeout, a CI cancel) or SIGHUP (a closed terminal): stop
// at the next sample, still write the trace, the VCD and the summary.
volatile std::sig_atomic_t g_signal = 0;

struct Interrupted {};

class InterruptCheck : public sim::EventSink {
 public:
  void on_sample(const sim::Simulation&) override {
    if (g_signal != 0) throw Interrupted{};
  }
};

// A signal the parent had ignored (nohup) stays ignored; one it had blocked
// is let through once the handler is in place.
void catch_stop_signals() {
  struct sigaction action {};
  action.sa_handler = [](int signal) { g_signal = signal; };
  sigemptyset(&action.sa_mask);
  sigset_t stops;
  sigemptyset(&stops);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction before {};
    sigaction(signal, nullptr, &before);
    if (before.sa_handler == SIG_IGN) continue;
    sigaction(signal, &action, nullptr);
    sigaddset(&stops, signal);
  }
  sigprocmask(SIG_UNBLOCK, &stops, nullptr);
}

// Failed expectations on stderr as they are decided (after the run, when the
// live view holds the terminal).
class ExpectationReport : public sim::EventSink {
 public:
  explicit ExpectationReport(bool at_end) : at_end_(at_end) {}
  void on_expectation(const sim::ExpectationResult& e) override {
    if (e.held) return;
    if (at_end_) {
      failures_.push_back(e.message);
    } else {
      std::fprintf(stderr, "%s\n", e.message.c_str());
    }
  }
  void print() const {
    for (const std::string& message : failures_) std::fprintf(stderr, "%s\n", message.c_str());
  }

 private:
  bool at_end_;
  std::vector<std::string> failures_;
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
  std::string summary_json_path;
  std::vector<std::string> only;
  std::string display_port;
  std::string console_port;
  double speed = 0;
  bool fast = false;
  std::string image_path;
  app.add_option("--scenario", scenario_path, "scenario file (see sim/scenarios/README.md)");
  app.add_option("--until", until_text, "end of the run in virtual time, e.g. 90s (default: the scenario's end)");
  app.add_option("--trace", trace_path, "write a JSON Lines trace to this file");
  app.add_option("--vcd", vcd_path, "write a VCD waveform file");
  bool vcd_values = false;
  app.add_flag("--vcd-values", vcd_values,
               "add the level as a 7-bit vector and the tank volume as a real to the VCD (GTKWave reads them; "
               "sigrok and PulseView cannot)");
  app.add_option("--view", view_name,
                 "tui, web (a page served on 127.0.0.1), log or none (default: tui on a terminal, log otherwise)")
      ->check(CLI::IsMember({"tui", "web", "log", "none"}));
  int port = 8080;
  app.add_option("--port", port, "the web view's port on 127.0.0.1 (default 8080; 0: any free port)")
      ->check(CLI::Range(0, 65535));
  std::string report_path;
  app.add_option("--report", report_path, "write a self-contained HTML report of the run to this file");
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
  app.add_option("--image", image_path,
                 "run this board image (dosing.elf) on the emulated Cortex-M3 instead of the firmware built in");
  app.add_option("--project", project_path, "display project file (default: the built-in page 0)");
  app.add_option("--summary-json", summary_json_path, "write the summary as JSON to this file");
  std::vector<std::string> kinds(sim::record_kinds().begin(), sim::record_kinds().end());
  app.add_option("--only", only, "the log view prints only these record kinds, e.g. cmd,pin,console")
      ->delimiter(',')
      ->check(CLI::IsMember(kinds));
  app.add_option("--display-port", display_port,
                 "connect the display port (USART3, 9600 8N1) to this serial device, or to a new pseudo-terminal "
                 "(pty) whose name is printed; the run goes at real time")
      ->type_name("DEVICE|pty");
  app.add_option("--console-port", console_port,
                 "connect the console port (USART2, 4800 8N1) likewise")
      ->type_name("DEVICE|pty");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int code = app.exit(e);
    return code == 0 ? 0 : kBadInput;
  }
  for (const char* name : {"--trace", "--vcd", "--scenario", "--project", "--summary-json", "--report",
                           "--display-port", "--console-port"}) {
    const CLI::Option* option = app.get_option(name);
    if (option->count() > 0 && option->as<std::string>().empty()) {
      std::cerr << "dosing-sim: " << name << ": an empty file name\n";
      return kBadInput;
    }
  }
  if (fast && speed > 0) {
    std::cerr << "dosing-sim: --fast and --speed exclude each other\n";
    return kBadInput;
  }
  const bool bridged = !display_port.empty() || !console_port.empty();
  if (bridged && (fast || (speed > 0 && speed != 1))) {
    std::cerr << "dosing-sim: a serial port to the outside runs at real time: no --fast, no --speed but 1\n";
    return kBadInput;
  }
  if (bridged) speed = 1;

  // The terminal view needs a terminal of at least 80 x 24: the log view otherwise.
  const bool terminal = ::isatty(STDOUT_FILENO) != 0;
  winsize size{};
  if (terminal) ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size);
  const sim::ViewChoice choice = sim::choose_view(view_name, terminal, size.ws_col, size.ws_row);
#ifndef DOSING_SIM_LIVE_VIEWS
  // Before anything is loaded or written: dosing-sim-live starts the run
  // afresh, the view in it (sim/view_modules.h).
  if (choice.view == "tui" || choice.view == "web") {
    try {
      sim::run_in_live_program(choice.view, argv);
    } catch (const sim::ViewMissing& e) {
      std::cerr << "dosing-sim: " << e.what() << "\n";
      return kBadInput;
    }
  }
#endif

  std::optional<sim::Scenario> scenario;
  std::optional<sim::display::Project> project;
  std::unique_ptr<sim::EmulatedCore> emulated;
  try {
    if (!image_path.empty()) emulated = std::make_unique<sim::EmulatedCore>(sim::FirmwareImage::load_elf(image_path));
  } catch (const sim::ImageError& e) {
    std::cerr << "dosing-sim: " << e.what() << "\n";
    return kBadInput;
  } catch (const sim::EmulatorMissing& e) {
    std::cerr << "dosing-sim: " << e.what() << "\n";
    return kBadInput;
  }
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
  if (app.get_option("--port")->count() > 0 && view_name != "web") {
    std::cerr << "dosing-sim: --port is the web view's: it needs --view web\n";
    return kBadInput;
  }
  if (!choice.note.empty()) std::cerr << "dosing-sim: " << choice.note << "\n";
  view_name = choice.view;
  if (!only.empty() && view_name != "log") {
    std::cerr << "dosing-sim: --only chooses what the log view prints: it needs --view log\n";
    return kBadInput;
  }
  // The first trace record names what the run is: the scenario, the build and
  // the options as given.
  sim::RunInfo info{scenario_path.empty() ? "builtin:dosing_cycle.scn" : scenario_path,
                    std::string(sim::firmware_build())};
  for (const CLI::Option* option : app.get_options()) {
    if (option->count() == 0 || option->get_name() == "--help") continue;
    const std::string name = option->get_name().substr(2);
    if (option->get_expected_min() == 0) {
      info.options[name] = true;
    } else if (option->get_expected_max() > 1) {
      info.options[name] = option->as<std::vector<std::string>>();
    } else {
      info.options[name] = sim::latin1_to_utf8(option->as<std::string>());
    }
  }
  if (!fast && speed == 0 && (view_name == "tui" || view_name == "web")) speed = 1;

  try {
    sim::Simulation simulation(std::move(*scenario), std::move(*project));
    std::unique_ptr<sim::OutputFile> trace_file;
    std::unique_ptr<sim::OutputFile> vcd_file;
    std::unique_ptr<sim::OutputFile> summary_file;
    std::unique_ptr<sim::OutputFile> report_file;
    std::unique_ptr<sim::JsonlTrace> trace;
    std::unique_ptr<sim::VcdTrace> vcd;
    try {
      if (!trace_path.empty()) trace_file = std::make_unique<sim::OutputFile>(trace_path);
      if (!vcd_path.empty()) vcd_file = std::make_unique<sim::OutputFile>(vcd_path);
      if (!summary_json_path.empty()) summary_file = std::make_unique<sim::OutputFile>(summary_json_path);
      if (!report_path.empty()) report_file = std::make_unique<sim::OutputFile>(report_path);
    } catch (const std::exception& e) {  // an output file that cannot be written is bad input
      std::cerr << "dosing-sim: " << e.what() << "\n";
      return kBadInput;
    }
    if (trace_file) {
      trace = std::make_unique<sim::JsonlTrace>(*trace_file, info);
      simulation.add_sink(trace.get());
    }
    if (vcd_file) {
      vcd = std::make_unique<sim::VcdTrace>(*vcd_file, vcd_values);
      simulation.add_sink(vcd.get());
    }
    sim::Summary summary(simulation);
    simulation.add_sink(&summary);
    std::optional<sim::ImageProbe> image_probe;
    if (emulated) {
      image_probe.emplace(*emulated);
      simulation.add_sink(&*image_probe);
      summary.set_image(&*image_probe);
      if (trace) trace->set_image(&*image_probe);
    }
    // The serial ports to the outside first: the live view shows where they go.
    std::vector<std::unique_ptr<sim::SerialBridge>> bridges;
    std::vector<std::string> notes;
    try {
      for (const auto& [path, usart] : {std::pair{display_port, sim::Usart::display},
                                        std::pair{console_port, sim::Usart::console}}) {
        if (path.empty()) continue;
        const sim::SerialPort& serial = *sim::serial_port(sim::number(usart));
        sim::SerialDevice device =
            path == "pty" ? sim::SerialDevice::open_pty(serial.baud) : sim::SerialDevice::open(path, serial.baud);
        notes.push_back(std::string(serial.name) + " port: " + device.name());
        std::cout << notes.back() << std::endl;
        if (usart == sim::Usart::display) simulation.display_outside();
        bridges.push_back(std::make_unique<sim::SerialBridge>(simulation, usart, std::move(device)));
      }
    } catch (const std::exception& e) {
      std::cerr << "dosing-sim: " << e.what() << "\n";
      return kBadInput;
    }
    std::unique_ptr<sim::EventSink> view;
    std::optional<sim::LiveControl> control;
    std::optional<sim::LivePacer> live_pacer;
    std::optional<sim::Pacer> pacer;
    if (view_name == "tui") {
      control.emplace(fast ? 0 : speed);
      live_pacer.emplace(simulation, *control, [] { return g_signal != 0; });
      if (bridged) control->hold_speed();
      try {
        view = sim::load_terminal_view(*control, notes, [] { return g_signal != 0; });
      } catch (const std::exception& e) {
        std::cerr << "dosing-sim: " << e.what() << "\n";
        return kBadInput;
      }
    }
    if (view_name == "log") view = std::make_unique<sim::LogView>(stdout, info, only);
    // The web view takes the person's controls, as the terminal view does; the
    // live pacer carries them out.
    sim::BrowserView* web = nullptr;
    if (view_name == "web") {
      control.emplace(speed);
      live_pacer.emplace(simulation, *control, [] { return g_signal != 0; });
      if (bridged) control->hold_speed();
      std::unique_ptr<sim::BrowserView> web_view;
      try {
        web_view = sim::load_browser_view(simulation, summary, *control, info, port);
      } catch (const sim::ViewMissing& e) {
        std::cerr << "dosing-sim: " << e.what() << "\n";
        return kBadInput;
      } catch (const std::runtime_error& e) {  // the port is taken: like an output that cannot be written
        std::cerr << "dosing-sim: --port: " << e.what() << "\n";
        return kBadInput;
      }
      web = web_view.get();
      view = std::move(web_view);
      std::cout << "dosing-sim: the run is on " << web->url() << " (open it in a browser)" << std::endl;
    }
    std::optional<sim::RunReport> run_report;
    if (report_file) simulation.add_sink(&run_report.emplace(simulation, summary, info));
    if (view) simulation.add_sink(view.get());
    if (live_pacer) {
      simulation.add_sink(&*live_pacer);
    } else if (speed > 0) {
      pacer.emplace(speed);
      simulation.add_sink(&*pacer);
    }
    // After the pacer: bytes go out when the wall clock has reached their time.
    for (const auto& bridge : bridges) simulation.add_sink(bridge.get());
    ExpectationReport report(view_name == "tui");
    simulation.add_sink(&report);
    InterruptCheck interrupt_check;
    simulation.add_sink(&interrupt_check);
    catch_stop_signals();

    int status = 0;
    try {
      if (emulated) {
        simulation.run(*emulated, until);
      } else {
        simulation.run(firmware_main, until);
      }
    } catch (const Interrupted&) {
      status = 128 + g_signal;
    } catch (const sim::QuitRequested&) {
      // q in the live view or Quit on the page: the run ends here, as if the
      // scenario ended it; a stop signal that the view turned into a quit
      // still ends it as a signal.
      if (g_signal != 0) status = 128 + g_signal;
    }
    if (web != nullptr) {
      web->run_ended(summary.json());
      if (status == 0 && !control->quit_requested()) {
        std::cout << "dosing-sim: the run has ended; the page stays on " << web->url()
                  << " until its Quit button or Ctrl-C" << std::endl;
        while (g_signal == 0 && !control->quit_requested()) ::usleep(50'000);
      }
    }
    view.reset();  // the live view gives the terminal back
    if (status != 0) std::cout << "\n" << (g_signal == SIGINT ? "interrupted" : strsignal(g_signal)) << "\n";
    for (const auto& bridge : bridges) {
      if (bridge->dropped() > 0) {
        std::cerr << "dosing-sim: " << bridge->dropped() << " bytes for " << bridge->device().name()
                  << " were dropped: nobody read them\n";
      }
    }
    report.print();
    std::cout << summary.text();
    if (status == 0 && summary.expectations_failed() > 0) status = kExpectationFailed;
    if (summary_file) summary_file->write(summary.json().dump(2, ' ', true) + "\n");
    if (report_file) report_file->write(run_report->html());
    for (sim::OutputFile* file : {trace_file.get(), vcd_file.get(), summary_file.get(), report_file.get()}) {
      if (file != nullptr && file->close()) {
        std::cerr << "dosing-sim: " << *file->error() << "\n";
        status = kOutputFailed;
      }
    }
    std::cout.flush();
    if (!std::cout || std::fflush(stdout) != 0 || std::ferror(stdout)) {
      std::cerr << "dosing-sim: cannot write standard output: " << std::strerror(errno) << "\n";
      status = kOutputFailed;
    }
    return status;
  } catch (const sim::InputError& e) {
    std::cerr << "dosing-sim: " << e.what() << "\n";
    return kBadInput;
  } catch (const sim::BusFault& e) {
    std::cerr << "dosing-sim: the simulated chip stopped: " << e.what() << "\n";
    return kChipStopped;
  } catch (const std::exception& e) {
    std::cerr << "dosing-sim: " << e.what() << "\n";
    return kChipStopped;
  }
}

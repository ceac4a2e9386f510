#include "sim/dosing_run.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <utility>

#include "platform/host/firmware_image.h"
#include "sim/exit_status.h"
#include "sim/firmware_entry.h"
#include "sim/live_control.h"
#include "sim/scenario_firmware.h"
#include "sim/serial_device.h"
#include "sim/text_util.h"

namespace sim {

namespace {

std::unique_ptr<simchip::EmulatedCore> load_image(const std::string& path) {
  if (path.empty()) return nullptr;
  try {
    return std::make_unique<simchip::EmulatedCore>(simchip::FirmwareImage::load_elf(path));
  } catch (const simchip::ImageError& e) {
    throw ProgramExit(exit_status::kBadInput, e.what());
  } catch (const simchip::EmulatorMissing& e) {
    throw ProgramExit(exit_status::kBadInput, e.what());
  }
}

std::string scenario_text(const CliOptions& options) {
  return options.scenario_path.empty() ? std::string(builtin_default_scenario_text())
                                       : read_text_file(options.scenario_path);
}

Simulation make_simulation(const CliOptions& options, const std::string& text) {
  Scenario scenario = Scenario::parse(text, options.info.scenario);
  bind_to_firmware(scenario, options.image_path);
  display::Project project =
      options.project_path.empty() ? display::Project::builtin() : display::Project::load(options.project_path);
  return Simulation(std::move(scenario), std::move(project));
}

// Holds the run at time 0 until a program has each pseudo-terminal open, so
// that what the firmware sends first (the console's banner) is read: a
// terminal program started later would flush it. A stop signal ends the
// wait; the run then stops at its first sample.
void wait_for_programs(std::vector<std::unique_ptr<SerialBridge>>& bridges) {
  catch_stop_signals();
  for (const auto& bridge : bridges) {
    SerialDevice& device = bridge->device();
    if (!device.pseudo_terminal()) continue;
    std::cerr << "dosing-sim: waiting for a program to open " << device.name() << " (the "
              << serial_port(number(bridge->usart()))->name << " port; --no-wait starts at once)" << std::endl;
    try {
      if (!device.wait_until_opened([] { return stop_signal() != 0; })) return;
    } catch (const std::exception& e) {
      throw ProgramExit(exit_status::kBadInput, e.what());
    }
  }
}

// The controller's serial ports on the devices or pseudo-terminals named,
// each one's name printed and kept in `notes`; then, as the options say, the
// wait for a program on each pseudo-terminal. Throws ProgramExit (bad input)
// when one cannot be opened.
std::vector<std::unique_ptr<SerialBridge>> open_outside_ports(Simulation& simulation, const CliOptions& options,
                                                              std::vector<std::string>& notes) {
  std::vector<std::unique_ptr<SerialBridge>> bridges;
  try {
    for (const auto& [path, usart] : {std::pair{options.display_port, Usart::display},
                                      std::pair{options.console_port, Usart::console}}) {
      if (path.empty()) continue;
      const SerialPort& serial = *serial_port(number(usart));
      SerialDevice device = path == "pty" ? SerialDevice::open_pty(serial.baud) : SerialDevice::open(path, serial.baud);
      notes.push_back(std::string(serial.name) + " port: " + device.name());
      std::cout << notes.back() << std::endl;
      if (usart == Usart::display) simulation.display_outside();
      bridges.push_back(std::make_unique<SerialBridge>(simulation, usart, std::move(device)));
    }
  } catch (const std::exception& e) {
    throw ProgramExit(exit_status::kBadInput, e.what());
  }
  if (options.wait_for_ports) wait_for_programs(bridges);
  return bridges;
}

}  // namespace

void ExpectationReport::on_expectation(const ExpectationResult& e) {
  if (e.held) return;
  if (at_end_) {
    failures_.push_back(e.message);
  } else {
    std::fprintf(stderr, "%s\n", e.message.c_str());
  }
}

void ExpectationReport::print() const {
  for (const std::string& message : failures_) std::fprintf(stderr, "%s\n", message.c_str());
}

// The serial ports to the outside come before the view, which shows where
// they go.
DosingRun::DosingRun(const CliOptions& options)
    : options_(options),
      supervisor_(options.gdb_port ? std::optional<gdb::Supervisor>(std::in_place) : std::nullopt),
      emulated_(load_image(options.image_path)),
      scenario_text_(scenario_text(options)),
      simulation_(make_simulation(options, scenario_text_)),
      outputs_(options.outputs),
      summary_(simulation_),
      image_probe_(emulated_ ? std::optional<ImageProbe>(std::in_place, *emulated_) : std::nullopt),
      bridges_(open_outside_ports(simulation_, options, notes_)),
      view_(options, simulation_, summary_, notes_),
      expectation_report_(view_.holds_terminal()) {
  simulation_.set_stop_on_fault(options.stop_on_fault);
  const ImageProbe* image = image_probe_ ? &*image_probe_ : nullptr;
  outputs_.add_traces(simulation_, options.info, image);
  simulation_.add_sink(&summary_);
  if (image_probe_) {
    simulation_.add_sink(&*image_probe_);
    summary_.set_image(image);
  }
  outputs_.add_report(simulation_, summary_, options.info);
  outputs_.add_recorder(simulation_, scenario_text_);
  view_.add_sinks(simulation_);
  // After the pacer: bytes go out when the wall clock has reached their time.
  for (const auto& bridge : bridges_) simulation_.add_sink(bridge.get());
  simulation_.add_sink(&expectation_report_);
  simulation_.add_sink(&interrupt_check_);
  if (options.gdb_port) start_gdb_server();
}

// Going back forks copies of the run: the live views' threads would not be
// in them, so with a live view gdb goes forward only.
void DosingRun::start_gdb_server() {
  const bool reverse = options_.view == "log" || options_.view == "none";
  try {
    gdb_ = std::make_unique<gdb::DebugServer>(
        *emulated_, simulation_, gdb::ServerOptions{*options_.gdb_port, options_.gdb_wait, options_.image_path, reverse});
  } catch (const std::runtime_error& e) {
    throw ProgramExit(exit_status::kBadInput, e.what());
  }
  if (reverse) {
    std::uint64_t* furthest = gdb::shared_counters(2);
    outputs_.write_once_with(&furthest[0], &furthest[1]);
  }
  simulation_.add_sink(gdb_.get());
  gdb_->on_halt([this](std::optional<std::uint32_t> pc) { view_.halted(pc); });
  std::cerr << "dosing-sim: gdb server on 127.0.0.1:" << gdb_->port() << " (gdb-multiarch " << options_.image_path
            << " -ex 'target remote :" << gdb_->port() << "')" << std::endl;
}

int DosingRun::run() {
  catch_stop_signals();
  try {
    if (emulated_) {
      simulation_.run(*emulated_, options_.until);
    } else {
      simulation_.run(firmware_main, options_.until);
    }
  } catch (const Interrupted&) {
    return exit_status::stopped_by(stop_signal());
  } catch (const QuitRequested&) {
    // q in the live view or Quit on the page: the run ends here, as if the
    // scenario ended it; a stop signal that the view turned into a quit
    // still ends it as a signal.
    if (stop_signal() != 0) return exit_status::stopped_by(stop_signal());
  }
  return exit_status::kDone;
}

int DosingRun::with_verdict(int status) const {
  if (status == exit_status::kDone && summary_.core_faults() > 0) return exit_status::kFirmwareFaulted;
  if (status == exit_status::kDone && summary_.expectations_failed() > 0) return exit_status::kExpectationFailed;
  return status;
}

int DosingRun::finish(int status) {
  // gdb hears the status the run ends with: a fault or a failed expectation too.
  if (gdb_) gdb_->run_ended(with_verdict(status));
  view_.after_run(summary_, status != exit_status::kDone);
  view_.close();
  if (status != exit_status::kDone) {
    std::cout << "\n" << (stop_signal() == SIGINT ? "interrupted" : strsignal(stop_signal())) << "\n";
  }
  for (const auto& bridge : bridges_) {
    if (bridge->dropped() > 0) {
      std::cerr << "dosing-sim: " << bridge->dropped() << " bytes for " << bridge->device().name()
                << " were dropped: nobody read them\n";
    }
  }
  expectation_report_.print();
  std::cout << summary_.text();
  status = with_verdict(status);
  if (!outputs_.write_and_close(summary_)) status = exit_status::kOutputFailed;
  std::cout.flush();
  if (!std::cout || std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::cerr << "dosing-sim: cannot write standard output: " << std::strerror(errno) << "\n";
    status = exit_status::kOutputFailed;
  }
  if (supervisor_) supervisor_->report(status);
  return status;
}

}  // namespace sim

// dosing-sim: runs the firmware on the simulated chip against the plant model
// and the virtual display, as a scenario says, and shows or records the run.
#include <exception>
#include <iostream>

#include "sim/chip_names.h"
#include "sim/cli_options.h"
#include "sim/dosing_run.h"
#include "sim/exit_status.h"
#include "sim/input_error.h"

int main(int argc, char** argv) {
  const sim::CommandLine command_line = sim::parse_command_line(argc, argv);
  if (!command_line.options) return command_line.status;
  try {
    sim::DosingRun run(*command_line.options);
    const int status = run.run();
    return run.finish(status);
  } catch (const sim::ProgramExit& e) {
    std::cerr << "dosing-sim: " << e.what() << "\n";
    return e.status();
  } catch (const sim::InputError& e) {
    std::cerr << "dosing-sim: " << e.what() << "\n";
    return sim::exit_status::kBadInput;
  } catch (const simchip::BusFault& e) {
    std::cerr << "dosing-sim: the simulated chip stopped: " << e.what() << "\n";
    return sim::exit_status::kChipStopped;
  } catch (const std::exception& e) {
    std::cerr << "dosing-sim: " << e.what() << "\n";
    return sim::exit_status::kChipStopped;
  }
}

// dosing-sim's exit statuses (sim/README.md lists them) and the error that
// stops the program before its run.
#pragma once

#include <stdexcept>
#include <string>

namespace sim::exit_status {

inline constexpr int kDone = 0;               // every expectation of the scenario held
inline constexpr int kChipStopped = 1;        // the simulated chip stopped
inline constexpr int kBadInput = 2;           // an option, a file or a port the run cannot take
inline constexpr int kExpectationFailed = 3;  // an expectation failed or was not reached
inline constexpr int kOutputFailed = 4;       // an output could not be written
inline constexpr int kFirmwareFaulted = 5;    // the firmware took a fault exception

// The run stopped by `signal`, as a shell reports it.
constexpr int stopped_by(int signal) { return 128 + signal; }

}  // namespace sim::exit_status

namespace sim {

// A step before the run that cannot go on: the program prints the message
// after "dosing-sim: " on stderr and ends with `status`.
class ProgramExit : public std::runtime_error {
 public:
  ProgramExit(int status, const std::string& message) : std::runtime_error(message), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

}  // namespace sim

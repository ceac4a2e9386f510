/*
 * Gives pins and reset causes their readable names, as used in fault messages.
 */
#include "chip_types.h"

namespace simchip {

std::string Pin::name() const {
  // Port B, number 6: 'A' + 1 is 'B', giving "PB6". Ports must stay in alphabetical order from 0.
  return std::string("P") + static_cast<char>('A' + static_cast<int>(port)) + std::to_string(number);
}

const char* reset_cause_name(ResetCause cause) {
  switch (cause) {
    case ResetCause::kPowerOn: return "power-on";
    case ResetCause::kPin: return "pin";
    case ResetCause::kSoftware: return "software";
    case ResetCause::kWatchdog: return "watchdog";
    case ResetCause::kWindowWatchdog: return "window watchdog";
    case ResetCause::kLowPower: return "low power";
  }
  return "unknown";
}

}  // namespace simchip

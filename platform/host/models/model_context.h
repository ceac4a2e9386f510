// What a peripheral model of the simulated chip is built with: virtual time
// (where it takes its event source from), the core's exception state (where
// its interrupt lines go), the clock tree (its bus clock, its clock enable,
// the RCC resets and clock changes it listens to), the observers of the
// chip's lines, and where it asks for a system reset. Each model's
// constructor takes it first.
#pragma once

#include <functional>

#include "clock_tree.h"
#include "exception_state.h"
#include "peripheral_model.h"
#include "scheduler.h"

namespace simchip {

struct ModelContext {
  Scheduler& scheduler;
  ExceptionState& exceptions;
  ClockTree& clocks;
  const Observers& observers;
  // Asks the chip for a system reset (a software request, a watchdog's);
  // the chip's answer (chip_impl.h) may end the run by throwing.
  const std::function<void(ResetCause)>& request_system_reset;
};

}  // namespace simchip

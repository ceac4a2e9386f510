// A soak of the whole firmware on the simulated chip: many dosing cycles with
// the virtual display on the display port, quiet or hostile.
//
// The plant here is locked to the controller's passes so that two runs can be
// compared event for event: each fill pass (seen as its level bar command on
// the display port) adds 3 litres while the coarse valve is open, 1 while only
// the fine valve is, nothing otherwise; the operator lets the key go at the
// target level or after a number of passes, and presses it again a quarter of
// a second after each blow-out has ended, with the tank emptied. Every input
// change thus happens about 10 ms before the next reading, so the small shifts
// in time that received bytes cause cannot change what the controller reads.
//
// The hostile display sends, every few seconds, one of: a burst of random
// bytes (0xFF and 0x81 among them), an over-long frame, a run of 0x81 bytes,
// an error storm (every command answered with an error for a while), touch
// events for components that do not exist, or silence. After each fault it
// resynchronises the link the only way the framing allows (enough junk to fill
// the receive queue, which the link then drops, and a terminator) and sends a
// probe: a return code frame with a code of its own, which the link must have
// taken (nex_lasterr) before the next fault begins.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/host/chip.h"

namespace soak {

struct Options {
  int cycles = 50;
  std::uint64_t seed = 1;
  bool hostile = false;
  bool crystal = true;
  int target_level = 110;  // litres at which the operator lets go
};

// A change on a plant line or a command seen on the display port.
struct Event {
  simchip::Ticks at;
  std::string what;  // "cmd pumpeInd.val=100", "pin PB6 1", "in PB13 0"
};

struct Result {
  std::vector<Event> events;
  int cycles_done = 0;
  int faults = 0;
  int probes_sent = 0;
  int probes_checked = 0;  // probes whose time to be taken had come before the end
  int probes_taken = 0;
  std::uint64_t bytes_to_controller = 0;
  simchip::Ticks handler_ticks = 0;  // core time spent in interrupt handlers
  double display_baud = 0;
  double console_baud = 0;
  std::string console;
  std::string error;  // a bus fault or a broken check; empty when all went well
};

// Runs one power-on in a forked child and brings its result back.
Result run(const Options& options);

}  // namespace soak

// TCP sockets on the loopback address, where every server of the twin
// listens (the web view, the virtual display, the gdb server).
#pragma once

#include "sim/serial_device.h"

namespace sim {

// A TCP socket bound to 127.0.0.1:`port` (0: any free port), address reuse
// on, closed on exec; invalid, with errno saying why, when the address
// cannot be had.
UniqueFd bind_loopback(int port);

// The port a bound socket was given.
int bound_port(const UniqueFd& socket);

}  // namespace sim

// Harness of the gdb server's packet parser and protocol: the bytes are what
// gdb sends (packets, acknowledgements, interrupts, noise), taken by the
// packet reader, and every packet handled by a session on a small fake core.
// Every packet taken is within the size limit, every reply frames and reads
// back as itself, and the session reaches only the registers and memory the
// core has.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace fuzz {

std::string run_gdb_packets(std::span<const std::uint8_t> bytes);

}  // namespace fuzz

// A reference model of the display link's receive path and a driver that runs
// a byte program against the real code, checking after every step that the
// real queue, return code store and handler calls match the model.
//
// Program: a sequence of operations, each one byte followed by its arguments.
//   0 n b...   the receive interrupt stores n + 1 bytes (those that find room)
//   1 l        Nex_Event_Loop; l selects the listen list (odd: null pointer)
//   2 n        Nex_Recv_String with a buffer of n % 101 bytes (0: null buffer)
//   3 k r r    two well-formed frames after whatever is queued, the first
//              of the kind k picks, the second a touch frame; the bits of
//              r r pick the bytes after which the link reads (it also reads
//              whenever the queue is full); at least the second frame must be
//              dispatched intact
// Bytes beyond the end of the input read as 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace fuzz {

// Runs the program; answers an empty string when every check held, otherwise
// what went wrong (also printed to stderr).
std::string run_receive_program(std::span<const std::uint8_t> program);

}  // namespace fuzz

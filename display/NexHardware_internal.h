// Private parts of the display link, for its component modules and its tests.
#pragma once

#include <cstddef>
#include <cstdint>

#include "display/nex_queue.h"

// The frame reader. First drops the 0xFF bytes at the head of the receive
// queue: no frame begins with one, so they are left over from a terminator
// and count towards no frame. Then scans the queue from read_offset with a
// position of its own, writing each byte other than 0xFF at its position in
// `out` (the positions of 0xFF bytes inside the frame are skipped, not closed
// up; the code byte lands in out[0]) and looking at no more than `out_size`
// bytes. At the third 0xFF, wherever the three stand, the frame is complete:
// read_offset moves past it and the answer is the count of its bytes other
// than 0xFF. Otherwise read_offset stays where the dropped bytes left it, so
// the rest of the queue is left exactly as it was found, and the answer is 0;
// except that a full queue holding no complete frame is emptied, so that
// reception can go on.
std::size_t display_read(std::uint8_t* out, std::size_t out_size);

// The ready report: while the echo is on, ";RE=" and the frame's bytes after
// the code byte (`size` from display_read) go to the echo port unchanged.
void ready_event(const std::uint8_t* out, std::size_t size);

// The longest command text Nex_SendCommand takes now: 99 characters, 94 while
// the echo is on (":CMD=" and the command then share one buffer).
std::size_t Nex_CommandLimit();

// Whether a command that snprintf reported as `length` characters long fits
// its buffer and is one that Nex_SendCommand takes now.
inline bool Nex_CommandFits(int length) {
  return length >= 0 && static_cast<std::size_t>(length) <= Nex_CommandLimit();
}

// The link's receive queue (for tests).
queue* nex_uart_input_queue();

// The receive queue of the display link: a single-producer, single-consumer
// byte ring. The receive interrupt only appends (moves write_offset), the main
// loop only takes (moves read_offset); every field is volatile and each offset
// is one aligned word, so no lock is needed.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr std::size_t QUEUE_SIZE = 100;    // slots of the ring; it holds at most 99 bytes
inline constexpr std::uint8_t QUEUE_FULL = 0x80;  // answer of an append to a full queue
inline constexpr std::uint8_t QUEUE_EMPTY = 0x81; // answer of a take from an empty queue

// Both offsets lie in 0..QUEUE_SIZE - 1. The queue is empty when they are
// equal and full when the slot after write_offset is read_offset.
struct queue {
  volatile std::uint8_t q[QUEUE_SIZE];
  volatile std::size_t read_offset;   // slot of the byte taken last
  volatile std::size_t write_offset;  // slot of the byte stored last
};

// The slot after `slot` in the ring: a compare, not a division, since the
// receive interrupt wraps its offset with it.
inline std::size_t queue_next_slot(std::size_t slot) {
  const std::size_t next = slot + 1;
  return next < QUEUE_SIZE ? next : 0;
}

// Stores `ch` in the slot after write_offset and answers it; answers
// QUEUE_FULL and stores nothing when the queue is full. Defined here so that
// the receive interrupt takes it inline.
inline std::uint8_t queue_append_char(queue* curr, std::uint8_t ch) {
  const std::size_t slot = queue_next_slot(curr->write_offset);
  if (slot == curr->read_offset) return QUEUE_FULL;
  // The offset moves before the store; the reader runs only outside the
  // interrupt that appends, so it sees both together.
  curr->write_offset = slot;
  curr->q[slot] = ch;
  return ch;
}

// Takes the byte in the slot after read_offset; answers QUEUE_EMPTY and changes
// nothing when the queue is empty. A received byte 0x81 gives the same answer:
// callers that must tell the two apart compare the offsets first.
std::uint8_t queue_get_char(queue* curr);

// Zeroes every slot and both offsets: the queue is empty, the next byte goes
// into slot 1.
void queue_reset(queue* curr);

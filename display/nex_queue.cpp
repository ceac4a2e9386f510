/*
 * Takes bytes from the ring or empties it.
 */
#include "display/nex_queue.h"

std::uint8_t queue_get_char(queue* curr) {
  if (curr->read_offset == curr->write_offset) return QUEUE_EMPTY;
  const std::size_t slot = queue_next_slot(curr->read_offset);
  // Freeing first is harmless: an append refuses the slot read_offset names.
  curr->read_offset = slot;
  return curr->q[slot];
}

void queue_reset(queue* curr) {
  for (std::size_t i = 0; i < QUEUE_SIZE; ++i) curr->q[i] = 0;
  curr->read_offset = 0;
  curr->write_offset = 0;
}

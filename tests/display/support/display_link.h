// Test helper: the display link on a simulated chip, and direct access to its
// receive queue.
#pragma once

#include <cstdint>
#include <deque>
#include <string_view>
#include <vector>

#include "board/tellin_std.h"
#include "display/NexHardware.h"
#include "display/NexHardware_internal.h"
#include "display/nex_queue.h"
#include "platform/host/chip.h"
#include "platform/host/native_core.h"
#include "platform/registers.h"
#include "tests/display/support/serial_capture.h"

namespace test {

inline constexpr int kEchoPort = 1;
inline constexpr int kDisplayPort = 3;
inline constexpr std::uint32_t kDisplayBaud = 9600;

// Powers the chip up with its 72 MHz clock tree and the tick handler (the
// controller, which supplies it in the firmware, is not linked here), then
// starts the link.
inline void start_link(simchip::Chip& chip, std::uint8_t echo) {
  chip.clock_setup();
  simchip::set_native_handler(chip, SYSTICK_EXCEPTION, &STD_IncTick);
  chip.run_code([echo] { Nex_Init(echo); });
}

// Starts the link and lets its start-up traffic go out: from here on
// `capture` holds only what follows.
inline void start_link_quietly(simchip::Chip& chip, SerialCapture& capture, std::uint8_t echo) {
  start_link(chip, echo);
  drain(chip);
  capture.clear();
}

// Stores bytes in the receive queue as the receive interrupt does.
inline void queue_bytes(const std::vector<std::uint8_t>& bytes) {
  for (std::uint8_t byte : bytes) queue_append_char(nex_uart_input_queue(), byte);
}

inline void queue_text(std::string_view text) {
  for (char c : text) queue_append_char(nex_uart_input_queue(), static_cast<std::uint8_t>(c));
}

// The bytes waiting in the receive queue, oldest first.
inline std::deque<std::uint8_t> queued() {
  const queue* q = nex_uart_input_queue();
  std::deque<std::uint8_t> bytes;
  for (std::size_t slot = q->read_offset; slot != q->write_offset;) {
    slot = (slot + 1) % QUEUE_SIZE;
    bytes.push_back(static_cast<std::uint8_t>(q->q[slot]));
  }
  return bytes;
}

}  // namespace test

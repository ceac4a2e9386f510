/*
 * Grows one open piece byte by byte, an empty open_.text meaning that none is open, and hands it
 * out when a pause, a line end or close() ends it.
 */
#include "sim/serial_text.h"

namespace sim {

std::vector<SerialTextEvent> SerialText::take(const SerialByte& byte) {
  std::vector<SerialTextEvent> closed;
  all_ += static_cast<char>(byte.value);
  // The pause is measured in the previous byte's bit time: with 100 ticks a bit and open_.end at
  // 1000, a start at 1200 still joins and 1201 closes the piece.
  if (!open_.text.empty() && byte.start > open_.end + 2 * bit_time_) {
    if (auto piece = close()) closed.push_back(std::move(*piece));
  }
  if (open_.text.empty()) open_.start = byte.start;
  open_.text += static_cast<char>(byte.value);
  open_.end = byte.end;
  bit_time_ = byte.bit_time;
  if (byte.value == '\n') {
    if (auto piece = close()) closed.push_back(std::move(*piece));
  }
  return closed;
}

std::optional<SerialTextEvent> SerialText::close() {
  if (open_.text.empty()) return std::nullopt;
  SerialTextEvent piece = std::move(open_);
  open_ = SerialTextEvent{usart_, 0, 0, {}};
  return piece;
}

std::optional<Ticks> SerialText::open_since() const {
  return open_.text.empty() ? std::nullopt : std::optional<Ticks>(open_.start);
}

void SerialText::digest(simchip::StateHash& hash) const {
  hash.value(open_.start);
  hash.value(open_.end);
  hash.text(open_.text);
  hash.value(bit_time_);
  hash.text(all_);
}

}  // namespace sim

#include "sim/serial_bridge.h"

#include <vector>

#include "sim/simulation.h"

namespace sim {

void SerialBridge::on_serial_byte(Usart usart, bool tx, const SerialByte& byte) {
  if (!tx || usart != usart_) return;
  if (held_.size() == kMaxHeld) {
    held_.pop_front();
    ++dropped_;
  }
  held_.push_back(byte.value);
}

void SerialBridge::flush() {
  while (!held_.empty()) {
    const std::vector<std::uint8_t> bytes(held_.begin(), held_.end());
    const std::size_t taken = device_.write_some(bytes);
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(taken));
    if (taken < bytes.size()) return;  // the device is full: the rest at the next sample
  }
}

void SerialBridge::on_sample(const Simulation&) {
  flush();
  std::vector<std::uint8_t> came = device_.read_available();
  if (!came.empty()) simulation_.feed_serial(usart_, std::move(came));
}

void SerialBridge::on_finish(const Simulation&) { flush(); }

}  // namespace sim

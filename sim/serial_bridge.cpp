#include "sim/serial_bridge.h"

#include <algorithm>
#include <vector>

#include "sim/simulation.h"

namespace sim {

namespace {

constexpr Ticks kBitsPerByte = 10;  // start bit, eight data bits, stop bit

}  // namespace

SerialBridge::SerialBridge(Simulation& simulation, Usart usart, SerialDevice device)
    : simulation_(simulation),
      usart_(usart),
      device_(std::move(device)),
      byte_time_(kTicksPerSecond * kBitsPerByte / serial_port(number(usart))->baud) {}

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

void SerialBridge::on_sample(const Simulation& sim) {
  flush();
  take_incoming(sim);
}

// What came from the device goes to the receive line as fast as the line
// carries it: a device that sends faster fills the bounded queue, then loses
// bytes.
void SerialBridge::take_incoming(const Simulation& sim) {
  const std::vector<std::uint8_t> came = device_.read_available();
  const std::size_t room = kMaxIncoming - incoming_.size();
  const std::size_t kept = std::min(room, came.size());
  incoming_.insert(incoming_.end(), came.begin(), came.begin() + static_cast<std::ptrdiff_t>(kept));
  if (kept < came.size()) {
    const std::size_t lost = came.size() - kept;
    overrun_ += lost;
    simulation_.report_fault(FaultEvent{sim.now(), usart_ == Usart::display ? "display_overrun" : "console_overrun",
                                        true, static_cast<std::int64_t>(lost)});
  }
  // The line's time since the last sample, at most as much as the whole
  // queue takes (an idle line saves no more).
  line_credit_ = std::min(line_credit_ + (sim.now() - last_sample_), byte_time_ * kMaxIncoming);
  last_sample_ = sim.now();
  const std::size_t carried = std::min<std::size_t>(incoming_.size(), line_credit_ / byte_time_);
  if (carried == 0) return;
  line_credit_ -= carried * byte_time_;
  std::vector<std::uint8_t> bytes(incoming_.begin(), incoming_.begin() + static_cast<std::ptrdiff_t>(carried));
  incoming_.erase(incoming_.begin(), incoming_.begin() + static_cast<std::ptrdiff_t>(carried));
  simulation_.feed_serial(usart_, std::move(bytes));
}

void SerialBridge::on_finish(const Simulation&) { flush(); }

}  // namespace sim

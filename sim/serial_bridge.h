// A serial bridge: one of the controller's serial ports connected to a serial
// device outside the twin (a real one, or a pseudo-terminal). Every byte the
// chip sends on the port goes out on the device at the first sample after the
// end of its stop bit; every byte that comes from the device is put on the
// port's receive line at the next sample. With the run paced to real time
// (the bridge goes into the sink list after the pacer) the bytes leave at the
// rate the wire carries them, each within a sample period (10 ms) of its time.
#pragma once

#include <cstdint>
#include <deque>

#include "sim/events.h"
#include "sim/serial_device.h"

namespace sim {

class SerialBridge : public EventSink, public SerialByteSink {
 public:
  // Most bytes held for a device that takes none (a pseudo-terminal that
  // nobody reads and whose buffer is full); beyond it the oldest are dropped.
  static constexpr std::size_t kMaxHeld = 64 * 1024;

  // Most bytes from the device waiting for the receive line, which takes
  // them at the port's rate; beyond it the newest are dropped, as a UART's
  // overrun drops them, and counted in a `fault` record.
  static constexpr std::size_t kMaxIncoming = 4 * 1024;

  // For the display port, call simulation.display_outside() before the run.
  SerialBridge(Simulation& simulation, Usart usart, SerialDevice device);

  void on_serial_byte(Usart usart, bool tx, const SerialByte& byte) override;
  // Throws std::runtime_error when the device fails or has gone.
  void on_sample(const Simulation& sim) override;
  // Writes what it still holds, as far as the device takes it now.
  void on_finish(const Simulation& sim) override;

  Usart usart() const { return usart_; }
  const SerialDevice& device() const { return device_; }
  SerialDevice& device() { return device_; }
  // Bytes dropped because the device did not take them.
  std::size_t dropped() const { return dropped_; }
  // Bytes from the device dropped because the line could not carry them.
  std::size_t overrun() const { return overrun_; }

 private:
  void flush();
  void take_incoming(const Simulation& sim);

  Simulation& simulation_;
  Usart usart_;
  SerialDevice device_;
  std::deque<std::uint8_t> held_;
  std::size_t dropped_ = 0;
  std::deque<std::uint8_t> incoming_;
  std::size_t overrun_ = 0;
  Ticks byte_time_;          // one byte on the line at the port's rate
  Ticks line_credit_ = 0;    // line time not yet used for a byte
  Ticks last_sample_ = 0;
};

}  // namespace sim

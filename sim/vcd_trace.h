// The VCD waveform file of a run: the plant lines and the USART lines.
//
// Changes reach the writer when they are complete, which can be after later
// ones have started (a serial byte is reported at its end); the writer holds
// them back until the simulation says nothing earlier can come and writes
// them sorted by time, ties in the order they were reported.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/events.h"
#include "sim/output_file.h"
#include "sim/vcd_text.h"

namespace sim {

// Timescale 100 ns (a bit at 115200 baud is 86.8 units, within 1 % of its
// length), every value at #0, then the changes, and a last time stamp at the
// run's end. Scope "plant": the thirteen plant lines named by role and pin
// (pump_PB6, level0_PC6, ...); with `values`, also the level the lines show
// as a 7-bit vector `level` (bit i = line level<i> pulled low) and the
// tank's volume in litres as the real `tank_litres` (GTKWave shows them;
// sigrok's VCD reader, and with it PulseView, stops at the first vector
// value, so they are left out unless asked for). Scope "serial": each
// port's transmit and receive line (display_tx_PB10, console_rx_PA3, ...),
// idle high, each byte as start bit, eight data bits (LSB first) and stop
// bit at the byte's own bit time.
class VcdTrace : public EventSink, public SerialByteSink {
 public:
  static constexpr int kPlantSignals = 13;
  static constexpr int kSerialSignals = 6;
  static constexpr int kLevelSignal = kPlantSignals + kSerialSignals;
  static constexpr int kTankSignal = kLevelSignal + 1;
  static constexpr int kSignals = kTankSignal + 1;
  // At a sample, the held changes are written once there are this many.
  static constexpr std::size_t kHeldChanges = 65536;

  // Writes to `out` (not owned), which must outlive the trace, a batch of
  // changes at a time.
  explicit VcdTrace(OutputFile& out, bool values = false);

  // A line's change before the last one of the same line throws
  // std::logic_error: each line's changes must come in the order of time.
  void on_pin(const PinEvent& e) override;
  void on_tank(const TankEvent& e) override;
  void on_serial_byte(Usart usart, bool tx, const SerialByte& byte) override;
  void on_sample(const Simulation& sim) override;
  void on_finish(const Simulation& sim) override;

  // What on_sample and on_finish do with the simulation's times: nothing
  // before `settled` can still come; the run ended at `end`.
  void sample(Ticks settled);
  void finish(Ticks end);

  // The signal's name in its scope (for readers).
  static std::string signal_name(int index);
  // Virtual time in the file's units of 100 ns.
  static std::uint64_t units(Ticks t) { return (t * 10 + kTicksPerUs / 2) / kTicksPerUs; }

 private:
  struct Change {
    Change(std::uint64_t at, std::int64_t v, int s) : t(at), value(v), signal(s) {}
    std::uint64_t t;     // units
    std::int64_t value;  // a wire's level, the level vector, or the tank in microlitres
    int signal;
  };
  // The level and the time of a wire's last change.
  struct Wire {
    std::int64_t level = 0;
    std::uint64_t last_t = 0;
  };

  void add(Ticks at, int signal, std::int64_t value);
  // Checks a wire's change at `t` against its last one; false if it keeps
  // the wire's level.
  bool wire_change(int signal, std::uint64_t t, std::int64_t level);
  [[noreturn]] static void out_of_order(int signal);
  // Holds a change in its place.
  void hold(std::uint64_t t, int signal, std::int64_t value) {
    if (!held_.empty() && held_.back().t > t) return hold_late(t, signal, value);
    held_.emplace_back(t, value, signal);
  }
  void hold_late(std::uint64_t t, int signal, std::int64_t value);
  void take_initial_values();
  void write_header();
  void write_before(std::uint64_t limit);
  bool superseded(std::size_t i) const;
  static char* put_value(char* out, int signal, std::int64_t value);

  OutputFile& out_;
  bool values_;
  // Sorted by time, ties in the order they came.
  std::vector<Change> held_;
  std::array<Wire, kLevelSignal> wires_{};
  std::uint8_t level_bits_ = 0;
  bool header_written_ = false;
  // The values at #0, then a vector's or a real's last one written.
  std::array<std::int64_t, kSignals> value_{};
  // The time of the last time stamp written, or one that no change has.
  static constexpr std::uint64_t kNoTime = ~std::uint64_t{0};
  std::uint64_t last_time_ = kNoTime;
  vcd::TimeStamps time_stamps_;
  // The text on its way to the file, handed on whenever kChunk is reached.
  static constexpr std::size_t kChunk = 1 << 16;
  std::vector<char> chunk_;
};

}  // namespace sim

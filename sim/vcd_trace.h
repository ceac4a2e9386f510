// The VCD waveform file of a run: the plant lines and the USART lines.
//
// Changes reach the writer when they are complete, which can be after later
// ones have started (a serial byte is reported at its end); the writer holds
// them back until the simulation says nothing earlier can come and writes
// them sorted by time, ties in the order they were reported (a byte's edges
// count as reported together, in the order of its bits).
#pragma once

#include <array>
#include <compare>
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
  // Not a signal: a system reset, written as a comment at its time.
  static constexpr int kResetMark = kSignals;
  // At a sample, the held changes are written once there are this many (a
  // serial byte counts as one).
  static constexpr std::size_t kHeldChanges = 16384;

  // Writes to `out` (not owned), which must outlive the trace, a batch of
  // changes at a time.
  explicit VcdTrace(OutputFile& out, bool values = false);

  // A line's change before the last one of the same line throws
  // std::logic_error: each line's changes must come in the order of time.
  void on_pin(const PinEvent& e) override;
  void on_tank(const TankEvent& e) override;
  void on_serial_byte(Usart usart, bool tx, const SerialByte& byte) override;
  // A system reset: "$comment reset watchdog pc 0x08000ABC $end" at its time.
  void on_reset(const ResetEvent& e) override;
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
  // Where a held change goes in the file: by time, ties in the order they came.
  struct Place {
    std::uint64_t t;      // units
    std::uint64_t order;  // the count of changes and bytes held before it
    auto operator<=>(const Place&) const = default;
  };
  // A change of a plant line, the level vector or the tank.
  struct Change {
    Change(std::uint64_t at, std::uint64_t n, std::int64_t v, int s) : t(at), order(n), value(v), signal(s) {}
    Place place() const { return {t, order}; }
    std::uint64_t t;
    std::uint64_t order;
    std::int64_t value;  // a wire's level, the level vector, or the tank in microlitres
    int signal;
  };
  // A serial byte, held whole: its edges are worked out as they are written.
  struct HeldByte {
    HeldByte(Ticks start, Ticks bit_time, std::uint64_t n, unsigned l, unsigned e)
        : numerator(start * 10 + kTicksPerUs / 2), step(bit_time * 10), order(n), levels(l), edges(e) {}
    // units() of the start bit's time and of each bit time after it, as the
    // numerator of its division and the numerator's step from bit to bit.
    std::uint64_t numerator;
    std::uint64_t step;
    std::uint64_t order;
    unsigned levels;  // bit i: the line's level in bit time i (start bit 0, stop bit 9)
    unsigned edges;   // bit i: an edge at the start of bit time i not yet written
    // The time (units) of the edge at `bit`, and the place of the next one.
    std::uint64_t edge_time(unsigned bit) const { return (numerator + bit * step) / kTicksPerUs; }
    Place place() const;
  };
  // A serial line's held bytes, in the order of time (a line carries one
  // byte after another); those before `next` are written.
  struct SerialLine {
    std::vector<HeldByte> bytes;
    std::size_t next = 0;
  };
  // The source of the next changes to write: the plant's changes
  // (kChanges) or a serial line's bytes (its number), and the place of the
  // first change of any other source, or the end of the batch.
  static constexpr int kChanges = kSerialSignals;
  static constexpr int kNoSource = -1;
  struct Source {
    int source;
    Place bound;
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
  // Holds a change in its place among the other changes.
  void hold(std::uint64_t t, int signal, std::int64_t value) {
    if (!changes_.empty() && changes_.back().t > t) return hold_late(t, signal, value);
    changes_.emplace_back(t, next_order_++, value, signal);
  }
  void hold_late(std::uint64_t t, int signal, std::int64_t value);
  bool batch_due() const { return changes_.size() + held_bytes_ >= kHeldChanges || !header_written_; }
  Source first_source(std::size_t change, Place end) const;
  void take_initial_values();
  void write_header();
  void write_before(std::uint64_t limit);
  bool superseded(std::size_t i) const;
  static char* put_value(char* out, int signal, std::int64_t value);
  // A reset mark's comment at `out`; its end.
  static char* put_reset_mark(char* out, std::int64_t mark);

  OutputFile& out_;
  bool values_;
  // The held changes but bytes, sorted by their places.
  std::vector<Change> changes_;
  std::array<SerialLine, kSerialSignals> lines_;
  std::size_t held_bytes_ = 0;  // not yet written
  std::uint64_t next_order_ = 0;
  std::array<Wire, kLevelSignal> wires_{};
  std::uint8_t level_bits_ = 0;
  bool header_written_ = false;
  // The values at #0, then a vector's or a real's last one written.
  std::array<std::int64_t, kSignals> value_{};
  // The time of the last time stamp written, or one that no change has.
  static constexpr std::uint64_t kNoTime = ~std::uint64_t{0};
  std::uint64_t last_time_ = kNoTime;
  vcd::TimeStamps time_stamps_;
  // The text on its way to the file, handed on whenever kChunk is reached
  // after a change or a byte's edges, with room past it for either.
  static constexpr std::size_t kChunk = 1 << 16;
  static constexpr std::size_t kChunkRoom = kChunk + 10 * (vcd::kTimeRoom + 3) + vcd::kValueRoom;
  std::vector<char> chunk_;
};

}  // namespace sim

// Trace writers: JSON Lines (one record a line, in order of virtual time) and
// VCD (the plant lines and the USART lines as waveforms).
//
// Events reach the writers when they are complete, which can be after later
// events have started (a command is reported at its end); both writers hold
// events back until the simulation says nothing earlier can come and write
// them sorted by time, ties in the order they were reported.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/events.h"
#include "sim/records.h"

namespace sim {

// Owns a FILE* opened for writing; throws std::runtime_error if it cannot be
// opened. A write that fails (a full disk, /dev/full) does not throw: the
// first error is kept, later writes are dropped, and error() tells it once
// the file is closed.
class OutputFile {
 public:
  explicit OutputFile(const std::string& path);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  void write(std::string_view text);
  void flush();
  // Flushes and closes the file; the first error since it was opened, if any.
  const std::optional<std::string>& close();
  const std::optional<std::string>& error() const { return error_; }

 private:
  void failed();

  std::FILE* file_;
  std::string path_;
  std::optional<std::string> error_;
};

// The JSON Lines trace: every record on a line of its own (sim/README.md
// lists the kinds and their fields).
class JsonlTrace : public RecordStream {
 public:
  // Writes to `out` (not owned), which must outlive the trace.
  JsonlTrace(OutputFile& out, const RunInfo& info) : RecordStream(info), out_(out) {}

 private:
  void write(const Json& record) override;
  void finished() override;

  OutputFile& out_;
};

// The VCD waveform file, timescale 100 ns (a bit at 115200 baud is 86.8
// units, within 1 % of its length), every value at #0, then the changes, and
// a last time stamp at the run's end. Scope "plant": the thirteen plant
// lines named by role and pin (pump_PB6, level0_PC6, ...); with `values`,
// also the level the lines show as a 7-bit vector `level` (bit i = line
// level<i> pulled low) and the tank's volume in litres as the real
// `tank_litres` (GTKWave shows them; sigrok's VCD reader, and with it
// PulseView, stops at the first vector value, so they are left out unless
// asked for). Scope
// "serial": each port's transmit and receive line (display_tx_PB10,
// console_rx_PA3, ...), idle high, each byte as start bit, eight data bits
// (LSB first) and stop bit at the byte's own bit time.
class VcdTrace : public EventSink {
 public:
  static constexpr int kPlantSignals = 13;
  static constexpr int kSerialSignals = 6;
  static constexpr int kLevelSignal = kPlantSignals + kSerialSignals;
  static constexpr int kTankSignal = kLevelSignal + 1;
  static constexpr int kSignals = kTankSignal + 1;

  explicit VcdTrace(OutputFile& out, bool values = false) : out_(out), values_(values) {
    for (int s = kPlantSignals; s < kLevelSignal; ++s) wires_[static_cast<std::size_t>(s)].level = 1;  // idle high
  }

  void on_pin(const PinEvent& e) override;
  void on_tank(const TankEvent& e) override;
  void on_serial_byte(Usart usart, bool tx, const SerialByte& byte) override;
  void on_sample(const Simulation& sim) override;
  void on_finish(const Simulation& sim) override;

  // The signal's name in its scope (for readers).
  static std::string signal_name(int index);
  // Virtual time in the file's units of 100 ns.
  static std::uint64_t units(Ticks t) { return (t * 10 + kTicksPerUs / 2) / kTicksPerUs; }

 private:
  struct Change {
    std::uint64_t t;  // units
    std::uint64_t seq;
    std::uint8_t signal;
    std::int64_t value;  // a wire's level, the level vector, or the tank in microlitres
  };
  void add(Ticks at, int signal, std::int64_t value);
  void flush_before(Ticks t);
  void write_header();
  static std::string value_text(int signal, std::int64_t value);
  static void append_change(std::string& out, const Change& change);
  void append_time(std::string& out, std::uint64_t t);

  OutputFile& out_;
  bool values_;
  std::vector<Change> pending_;
  std::uint64_t seq_ = 0;
  bool header_written_ = false;
  std::array<std::int64_t, kSignals> value_{};
  std::uint8_t level_bits_ = 0;
  // Per wire: the level and time of the last change added.
  struct Wire {
    std::int64_t level = 0;
    std::uint64_t last_t = 0;
  };
  std::array<Wire, kLevelSignal> wires_{};
  std::uint64_t last_t_ = 0;
  bool any_time_written_ = false;
  std::uint64_t high_ = 0;  // the time's digits above the last six, as last written
  std::string high_text_;
};

}  // namespace sim

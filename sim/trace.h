// Trace writers: JSON Lines (one record a line, in order of virtual time) and
// VCD (the plant lines and the USART lines as waveforms).
//
// Events reach the writers when they are complete, which can be after later
// events have started (a command is reported at its end); both writers hold
// events back until the simulation says nothing earlier can come and write
// them sorted by time, ties in the order they were reported.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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
  // From here on, a regular file written from its start has its blocks
  // allocated ahead of the text in steps that grow with it, so that the
  // writes need not allocate them page by page; what is allocated past the
  // end is given back when the file is closed (a process killed outright
  // leaves it until the file is removed or rewritten; the file's size and
  // text are right either way). Elsewhere (a device, a pipe,
  // a file system without it) nothing changes.
  void allocate_ahead();

 private:
  void failed();
  void allocate_for(std::size_t size);

  std::FILE* file_;
  std::string path_;
  std::optional<std::string> error_;
  bool allocating_ = false;
  std::uint64_t written_ = 0;    // handed to the FILE
  std::uint64_t allocated_ = 0;  // from the start of the file
  bool allocated_past_end_ = false;  // blocks may lie past the end until closed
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

// Text for an OutputFile, put straight into a buffer through a pointer and
// handed to the file in whole blocks. A writer asks for room once for each
// piece of text of up to kRoom bytes, and may store up to kRoom bytes past
// cursor() (whole words, beyond the text it keeps).
class BlockOutput {
 public:
  static constexpr std::size_t kRoom = 512;
  static constexpr std::size_t kBlock = std::size_t{1} << 20;

  // Writes to `out` (not owned), which must outlive the buffer; `block` (at
  // least 1) is the size of each write but the last.
  explicit BlockOutput(OutputFile& out, std::size_t block = kBlock);
  BlockOutput(const BlockOutput&) = delete;
  BlockOutput& operator=(const BlockOutput&) = delete;

  // Where the next text goes, with kRoom bytes of room.
  char* cursor() const { return cursor_; }
  // Once text reaches this far, commit() it before the next piece.
  char* block_end() const { return block_end_; }
  // Takes the text up to `end` (at most kRoom bytes past cursor()) and
  // writes every whole block; cursor() has kRoom bytes of room again.
  void commit(char* end) {
    cursor_ = end;
    if (cursor_ >= block_end_) write_blocks();
  }
  // Text of any length.
  void append(std::string_view text);
  // Writes what is held to the file, whole blocks or not.
  void drain();
  // drain(), then the file's own flush.
  void flush();

 private:
  void write_blocks();

  OutputFile& out_;
  std::size_t block_;
  std::unique_ptr<char[]> buffer_;
  char* cursor_;
  char* block_end_;
};

// The time stamps of a VCD, "#<t>\n", for times that mostly come close
// together: the text of all but the last five digits (the head) is kept for
// the last time put, and a time with the same head, or the next one, is
// that head and five digits and '\n' from a table.
class VcdTimeText {
  static constexpr std::size_t kHead = 16;

 public:
  // The times one head stands for.
  static constexpr std::uint64_t kStep = 100'000;
  // The most put() stores (some of it past the text it returns).
  static constexpr std::size_t kStored = 24;
  // The most put_change() stores.
  static constexpr std::size_t kStoredWithChange = kStored + 4;

  // Stores "#<t>\n" (t in decimal, no leading zero) at `out` and returns
  // the end of that text; any t, in any order.
  char* put(char* out, std::uint64_t t) {
    std::uint64_t low = t - base_;
    if (low >= kStep) {
      if (low >= 2 * kStep || !next_head()) return put_new(out, t);
      low -= kStep;
    }
    std::memcpy(out, head_.data(), kHead);
    out += head_length_;
    std::memcpy(out, &kLowDigits[low], sizeof kLowDigits[low]);
    return out + 6;
  }

  // put(), then a wire's change: `change` is its three characters ("1!\n")
  // as a word whose lowest byte is the first.
  char* put_change(char* out, std::uint64_t t, std::uint32_t change) {
    std::uint64_t low = t - base_;
    if (low >= kStep) [[unlikely]] {
      if (low >= 2 * kStep || !next_head()) {
        out = put_new(out, t);
        std::memcpy(out, &change, sizeof change);
        return out + 3;
      }
      low -= kStep;
    }
    std::memcpy(out, head_.data(), kHead);
    out += head_length_;
    std::memcpy(out, &kLowDigits[low], sizeof kLowDigits[low]);
    std::memcpy(out + 6, &change, sizeof change);
    return out + 9;
  }

  // The kept head as a value, for writing many times in a row that have it:
  // t - base below kStep.
  struct Head {
    std::array<char, kHead> text;  // '#' and the digits before the last five, then any bytes
    std::size_t length;
    std::uint64_t base;  // the number the head stands for, times kStep
  };
  Head head() const { return {head_, head_length_, base_}; }
  // Moves the head on to the next kStep; false, and the head as it was, if
  // its digits are all nines (the next head is longer) or it is kFarBase's
  // (from a later base, t - base could wrap around to below 2 * kStep).
  bool next_head() {
    if (base_ >= kFarBase) return false;
    std::size_t i = head_length_ - 1;
    while (head_[i] == '9') --i;
    if (head_[i] == '#') return false;
    ++head_[i];
    for (++i; i < head_length_; ++i) head_[i] = '0';
    base_ += kStep;
    return true;
  }
  // The last five digits and '\n' of a time that has the head, `low` its
  // difference to the head's base, as a word whose lowest byte is the
  // first (two bytes of 0 after them).
  static std::uint64_t low_digits(std::uint64_t low) { return kLowDigits[low]; }

 private:
  // The head kept when a time has none (below kStep), or is too close to
  // the largest for t - base to wrap around to 2 * kStep or more for every
  // smaller time: right for the times from kFarBase on.
  static constexpr std::uint64_t kFarBase = 18'446'744'073'709'300'000u;
  static_assert(kFarBase % kStep == 0 && kFarBase <= ~std::uint64_t{0} - 2 * kStep + 1);
  static constexpr std::array<char, kHead> kFarHead = {'#', '1', '8', '4', '4', '6', '7', '4',
                                                      '4', '0', '7', '3', '7', '0', '9', '3'};

  // The whole conversion. Writes only through `out` and reads its own text
  // back from there, so that a caller's copy of this object can stay in
  // registers.
  char* put_new(char* out, std::uint64_t t) {
    char* const end = write_line(out, t);
    if (t >= kStep && t < kFarBase) {
      base_ = t - t % kStep;
      head_length_ = static_cast<std::size_t>(end - out) - 6;
      std::memcpy(head_.data(), out, kHead);
    } else {
      base_ = kFarBase;
      head_length_ = kHead;
      head_ = kFarHead;
    }
    return end;
  }
  // "#<t>\n" at `out`; its end.
  static char* write_line(char* out, std::uint64_t t);

  // "00000\n" to "99999\n" (in trace.cpp).
  static const std::array<std::uint64_t, kStep> kLowDigits;

  std::uint64_t base_ = kFarBase;  // the number the head stands for, times kStep
  std::size_t head_length_ = kHead;
  std::array<char, kHead> head_ = kFarHead;  // '#' and the digits before the last five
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
  // serial byte counts its edges).
  static constexpr std::size_t kHeldChanges = 65536;

  // Writes to `out` (not owned), which must outlive the trace, in writes of
  // `block` bytes (the last of each batch of changes shorter).
  explicit VcdTrace(OutputFile& out, bool values = false, std::size_t block = BlockOutput::kBlock);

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
  // A change held back, or a run of serial bytes on one line, each right
  // after the one before and nothing else reported in between (`bytes` not
  // 0): one entry for the ten bit times of each of its bytes. Bit k of a
  // byte's edge mask is set where the line changes at the byte's bit time k.
  static constexpr std::size_t kRunBytes = 31;
  struct Held {
    std::uint64_t t;      // units: of the change, or of the run's next edge
    std::uint64_t seq;    // the order it came in
    union {
      std::int64_t value;  // a change's: a wire's level, the level vector, or the tank in microlitres
      std::uint64_t end;   // a run's: units of its last edge
    };
    Ticks start;          // a run's first start bit
    Ticks bit_time;       // a run's
    std::uint16_t count;  // the changes it holds: 1, or a run's edges
    std::uint16_t edges;  // the edges still to write of the run's byte `next`
    std::uint8_t signal;
    std::uint8_t bytes;   // 0 for a change; a run's
    std::uint8_t next;    // the run's byte being written (0 until it is partly written)
    std::array<std::uint8_t, kRunBytes> byte;  // a run's values
  };
  // The units of a byte's ten bit times after its start bit's, by the
  // remainder of units()'s numerator at the start bit r: (r + bit *
  // bit_time * 10) / kTicksPerUs, for bit times below kTableBitTime.
  static constexpr Ticks kTableBitTime = Ticks{1} << 24;
  struct BitOffsets {
    Ticks bit_time = 0;  // 0 until computed
    std::array<std::array<std::uint32_t, 10>, kTicksPerUs> units{};
  };
  // A serial line's offsets for `bit_time`, computed when it is not the last one the line had.
  const BitOffsets& bit_offsets(int signal, Ticks bit_time);
  // The text of a run whose line is at the level it had before the run,
  // from `first_edges` of its first byte on, the first written as `change`, at
  // `out`; its end. Each edge, at a time of its own, turns the line the
  // other way; each byte after the first begins with its start bit's edge.
  // Out of line, so that the loop over the edges has the registers.
  __attribute__((noinline)) char* put_run(char* out, char* block_end, VcdTimeText& time_text, const Held& run,
                                          std::uint32_t first_edges, std::uint32_t change);
  void add(Ticks at, int signal, std::int64_t value);
  void start_run(int signal, const SerialByte& byte);
  void close_run();
  void add_bit_by_bit(int signal, const SerialByte& byte);
  [[noreturn]] static void out_of_order(int signal);
  void push(const Held& held);
  void insert_sorted(const Held& held);
  void grow();
  Held& held(std::size_t i) { return ring_[(head_ + i) & mask_]; }
  void pop() {
    head_ = (head_ + 1) & mask_;
    --size_;
  }
  void take_initial_values();
  void flush_before(Ticks t);
  void write_header();
  static std::string value_text(int signal, std::int64_t value);
  // value_text() at `out`; its end.
  static char* put_value(char* out, int signal, std::int64_t value);
  // A reset mark's comment at `out`; its end.
  static char* put_reset_mark(char* out, std::int64_t mark);

  BlockOutput text_;
  bool values_;
  // Held back, sorted by time, ties in the order they came: a ring of a
  // power of two, the oldest at head_.
  std::unique_ptr<Held[]> ring_;
  std::size_t mask_;
  std::size_t head_ = 0;
  std::size_t size_ = 0;
  std::uint64_t seq_ = 0;
  // The changes held (a byte counts its edges), as the rule of kHeldChanges counts them.
  std::size_t held_changes_ = 0;
  // The run the next byte of its line joins if it starts at open_run_next_
  // with the run's bit time: the last entry held, while nothing else has
  // come since. Its line and times kept here too, so that a byte is checked
  // against them without reading the run.
  Held* open_run_ = nullptr;
  int open_run_signal_ = 0;
  Ticks open_run_bit_time_ = 0;
  Ticks open_run_byte_time_ = 0;  // ten bit times
  Ticks open_run_next_ = 0;
  // Runs whose edges are partly written: they overlap a later change, or go
  // on past the last flush.
  std::vector<Held> writing_;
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
  VcdTimeText time_text_;
  std::array<BitOffsets, kSerialSignals> bit_offsets_{};
};

}  // namespace sim

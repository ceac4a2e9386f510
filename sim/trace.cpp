#include "sim/trace.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#if defined(__linux__)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "sim/scenario.h"
#include "sim/simulation.h"
#include "sim/text_util.h"

namespace sim {

OutputFile::OutputFile(const std::string& path) : file_(std::fopen(path.c_str(), "wb")), path_(path) {
  if (file_ == nullptr) throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
  std::setvbuf(file_, nullptr, _IOFBF, 1 << 16);
}

OutputFile::~OutputFile() { close(); }

void OutputFile::failed() {
  if (!error_) error_ = "cannot write " + path_ + ": " + std::strerror(errno);
}

void OutputFile::allocate_ahead() {
#if defined(__linux__)
  if (file_ == nullptr || error_) return;
  struct stat status {};
  const int fd = fileno(file_);
  allocating_ = fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && std::ftell(file_) == 0 && status.st_size == 0;
  written_ = 0;
  allocated_ = 0;
#endif
}

// The next step is as large as what is written so far, from 1 MiB to 16 MiB.
// Blocks allocated beyond the end leave the file's size as it is; if the
// file system cannot allocate them, the writes go on as they would without.
void OutputFile::allocate_for(std::size_t size) {
#if defined(__linux__)
  constexpr std::uint64_t kLeastStep = std::uint64_t{1} << 20;
  constexpr std::uint64_t kMostStep = std::uint64_t{16} << 20;
  const std::uint64_t needed = written_ + size;
  const std::uint64_t step = std::clamp(written_, kLeastStep, kMostStep);
  const std::uint64_t length = needed - allocated_ + step;
  // Set before the call: a failed one may still have allocated part of it.
  allocated_past_end_ = true;
  if (fallocate(fileno(file_), FALLOC_FL_KEEP_SIZE, static_cast<off_t>(allocated_), static_cast<off_t>(length)) == 0) {
    allocated_ += length;
  } else {
    allocating_ = false;
  }
#else
  (void)size;
#endif
}

void OutputFile::write(std::string_view text) {
  if (error_ || file_ == nullptr) return;
  if (allocating_ && written_ + text.size() > allocated_) allocate_for(text.size());
  if (std::fwrite(text.data(), 1, text.size(), file_) != text.size()) failed();
  written_ += text.size();
}

void OutputFile::flush() {
  if (!error_ && file_ != nullptr && std::fflush(file_) != 0) failed();
}

const std::optional<std::string>& OutputFile::close() {
  if (file_ != nullptr) {
    flush();
#if defined(__linux__)
    // The blocks allocated past the end go back; the file keeps every byte
    // written. A failed truncation leaves them allocated, nothing else.
    if (allocated_past_end_) {
      const int fd = fileno(file_);
      const off_t end = lseek(fd, 0, SEEK_CUR);
      if (end >= 0 && ftruncate(fd, end) == 0) allocated_past_end_ = false;
    }
#endif
    if (std::fclose(file_) != 0) failed();
    file_ = nullptr;
  }
  return error_;
}

// ---- JSON Lines ----------------------------------------------------------------
void JsonlTrace::write(const Json& record) {
  out_.write(json_line(record));
  out_.write("\n");
}

void JsonlTrace::finished() { out_.flush(); }

// ---- Block output ------------------------------------------------------------------
BlockOutput::BlockOutput(OutputFile& out, std::size_t block)
    : out_(out), block_(std::max<std::size_t>(block, 1)), buffer_(new char[block_ + kRoom]) {
  cursor_ = buffer_.get();
  block_end_ = buffer_.get() + block_;
  out_.allocate_ahead();
}

void BlockOutput::write_blocks() {
  char* const begin = buffer_.get();
  const char* from = begin;
  while (static_cast<std::size_t>(cursor_ - from) >= block_) {
    out_.write(std::string_view(from, block_));
    from += block_;
  }
  // What is left is less than a block; it starts the next one.
  const auto rest = static_cast<std::size_t>(cursor_ - from);
  std::memmove(begin, from, rest);
  cursor_ = begin + rest;
}

void BlockOutput::append(std::string_view text) {
  while (!text.empty()) {
    const std::size_t n = std::min(text.size(), kRoom);
    std::memcpy(cursor_, text.data(), n);
    text.remove_prefix(n);
    commit(cursor_ + n);
  }
}

void BlockOutput::drain() {
  out_.write(std::string_view(buffer_.get(), static_cast<std::size_t>(cursor_ - buffer_.get())));
  cursor_ = buffer_.get();
}

void BlockOutput::flush() {
  drain();
  out_.flush();
}

// ---- VCD -------------------------------------------------------------------------
namespace {

static_assert(std::endian::native == std::endian::little, "the VCD writer stores text as little-endian words");

// Identifier codes: one printable character each.
char code_of(int signal) { return static_cast<char>('!' + signal); }

int serial_signal(Usart usart, bool tx) {
  return VcdTrace::kPlantSignals + (number(usart) - 1) * 2 + (tx ? 0 : 1);
}

bool is_wire(int signal) { return signal < VcdTrace::kLevelSignal; }

}  // namespace

const std::array<std::uint64_t, VcdTimeText::kStep> VcdTimeText::kLowDigits = [] {
  std::array<std::uint64_t, kStep> table{};
  for (std::uint64_t i = 0; i < kStep; ++i) {
    std::uint64_t text = std::uint64_t{'\n'} << 40;
    std::uint64_t digits = i;
    for (int place = 4; place >= 0; --place, digits /= 10) text |= (0x30u + digits % 10) << (8 * place);
    table[i] = text;
  }
  return table;
}();

char* VcdTimeText::write_line(char* out, std::uint64_t t) {
  out[0] = '#';
  char* const end = std::to_chars(out + 1, out + 21, t).ptr;
  *end = '\n';
  return end + 1;
}

VcdTrace::VcdTrace(OutputFile& out, bool values, std::size_t block)
    : text_(out, block), values_(values), ring_(new Held[std::size_t{1} << 12]), mask_((std::size_t{1} << 12) - 1) {
  for (int s = kPlantSignals; s < kLevelSignal; ++s) wires_[static_cast<std::size_t>(s)].level = 1;  // idle high
}

std::string VcdTrace::signal_name(int index) {
  if (index < kPlantSignals) return std::string(kPlantLines[index].name) + "_" + kPlantLines[index].pin.name();
  if (index == kLevelSignal) return "level";
  if (index == kTankSignal) return "tank_litres";
  const SerialPort& port = kSerialPorts[(index - kPlantSignals) / 2];
  const bool tx = (index - kPlantSignals) % 2 == 0;
  return fmt::format("{}_{}_{}", port.name, tx ? "tx" : "rx", (tx ? port.tx : port.rx).name());
}

std::string VcdTrace::value_text(int signal, std::int64_t value) {
  if (signal == kLevelSignal) return fmt::format("b{:07b} {}\n", value, code_of(signal));
  if (signal == kTankSignal) return fmt::format("r{:.6f} {}\n", static_cast<double>(value) / 1e6, code_of(signal));
  return fmt::format("{}{}\n", value != 0 ? '1' : '0', code_of(signal));
}

char* VcdTrace::put_value(char* out, int signal, std::int64_t value) {
  const std::string line = value_text(signal, value);
  std::memcpy(out, line.data(), line.size());
  return out + line.size();
}

// Held changes stay sorted by time, ties in the order they came: most come
// in order and go on the end; one reported late (a byte, reported when it
// has ended) goes in after the last of its time or earlier, among the few
// of the last byte time.
//
// Each wire's own changes come in the order of time (a serial line carries
// one byte after another, a plant line changes as the run goes on), so a
// change to the level a wire already has is no edge and is dropped here,
// as writing would skip it; a wire whose change comes before its last one
// breaks that rule and stops the run.
void VcdTrace::add(Ticks at, int signal, std::int64_t value) {
  if (open_run_ != nullptr) close_run();
  Held change;
  change.t = units(at);
  change.seq = seq_++;
  change.value = value;
  change.count = 1;
  change.signal = static_cast<std::uint8_t>(signal);
  change.bytes = 0;
  if (is_wire(signal)) {
    Wire& wire = wires_[static_cast<std::size_t>(signal)];
    if (change.t < wire.last_t) out_of_order(signal);
    wire.last_t = change.t;
    if (wire.level == value) return;
    wire.level = value;
  }
  ++held_changes_;
  push(change);
}

void VcdTrace::on_reset(const ResetEvent& e) {
  add(e.at, kResetMark, (static_cast<std::int64_t>(e.cause) << 32) | e.pc);
}

char* VcdTrace::put_reset_mark(char* out, std::int64_t mark) {
  const auto cause = static_cast<ResetCause>(mark >> 32);
  const int n = std::snprintf(out, BlockOutput::kRoom, "$comment reset %s pc 0x%08X $end\n", reset_cause_name(cause),
                              static_cast<unsigned>(mark & 0xFFFFFFFF));
  return out + n;
}

void VcdTrace::push(const Held& entry) {
  if (size_ != 0 && held(size_ - 1).t > entry.t) {
    insert_sorted(entry);
    return;
  }
  if (size_ > mask_) grow();
  held(size_++) = entry;
}

// The place is found from the end, in steps that double, then by halves:
// a late byte is close to the end.
void VcdTrace::insert_sorted(const Held& entry) {
  if (size_ > mask_) grow();
  // Invariant: held(above).t > entry.t; the place is in (below, above].
  std::size_t above = size_ - 1;
  std::size_t below = 0;
  bool bounded = false;
  for (std::size_t step = 1; step <= above; step *= 2) {
    if (held(above - step).t <= entry.t) {
      below = above - step;
      bounded = true;
      break;
    }
    above -= step;
  }
  std::size_t place = above;
  if (!bounded) {
    if (held(0).t > entry.t) {
      place = 0;
    } else {
      below = 0;
      bounded = true;
    }
  }
  if (bounded) {
    while (above - below > 1) {
      const std::size_t middle = below + (above - below) / 2;
      if (held(middle).t <= entry.t) {
        below = middle;
      } else {
        above = middle;
      }
    }
    place = above;
  }
  for (std::size_t i = size_; i > place; --i) held(i) = held(i - 1);
  held(place) = entry;
  ++size_;
}

void VcdTrace::grow() {
  const std::size_t capacity = (mask_ + 1) * 2;
  std::unique_ptr<Held[]> ring(new Held[capacity]);
  for (std::size_t i = 0; i < size_; ++i) ring[i] = held(i);
  ring_ = std::move(ring);
  mask_ = capacity - 1;
  head_ = 0;
}

void VcdTrace::on_pin(const PinEvent& e) {
  const int signal = plant_line_index(e.pin);
  if (signal < 0) return;
  add(e.at, signal, e.value ? 1 : 0);
  const int bit = kPlantLines[signal].level_bit;
  if (bit < 0) return;
  // Active low: a line pulled low shows a bit of 1.
  level_bits_ = static_cast<std::uint8_t>(e.value ? level_bits_ & ~(1u << bit) : level_bits_ | (1u << bit));
  if (values_) add(e.at, kLevelSignal, level_bits_);
}

void VcdTrace::on_tank(const TankEvent& e) {
  if (values_) add(e.at, kTankSignal, e.microlitres);
}

namespace {

// A start and a bit time below 2^56 ticks (31 years) put a byte's last bit
// time below the largest time whose units() does not wrap around.
constexpr int kFarTicksBits = 56;
static_assert(10 * (Ticks{1} << kFarTicksBits) <= (~Ticks{0} - kTicksPerUs / 2) / 10);

// A byte's ten bit times as the levels of its line: start bit (low), eight
// data bits LSB first, stop bit (high).
std::uint16_t byte_levels(std::uint8_t value) { return static_cast<std::uint16_t>(0x200u | unsigned{value} << 1); }

// A bit time from which a byte's edges are at least one unit apart.
constexpr Ticks kDistinctBitTime = (kTicksPerUs + 9) / 10;

// "0!\n" for each wire, as a word whose lowest byte is the first; add the
// level to get its change.
constexpr std::array<std::uint32_t, VcdTrace::kLevelSignal> kWireLines = [] {
  std::array<std::uint32_t, VcdTrace::kLevelSignal> lines{};
  for (std::uint32_t s = 0; s < lines.size(); ++s) lines[s] = '0' | ('!' + s) << 8 | '\n' << 16;
  return lines;
}();

// A byte's edges when the line was high before it, by its value.
constexpr std::array<std::uint16_t, 256> kEdgesAfterStop = [] {
  std::array<std::uint16_t, 256> edges{};
  for (unsigned v = 0; v < edges.size(); ++v) {
    const unsigned levels = 0x200u | v << 1;
    edges[v] = static_cast<std::uint16_t>((levels ^ (levels << 1 | 1u)) & 0x3FFu);
  }
  return edges;
}();

// A bit time up to which a run's bit times fit the arithmetic of its starts.
constexpr Ticks kRunBitTime = Ticks{1} << 32;

// The edges of a byte by the bits of its edge mask.
constexpr std::array<std::uint8_t, 1024> kEdgeCount = [] {
  std::array<std::uint8_t, 1024> count{};
  for (std::size_t i = 1; i < count.size(); ++i) count[i] = static_cast<std::uint8_t>(count[i / 2] + (i & 1));
  return count;
}();

// The bit times of a byte's edges in order, by its edge mask.
struct EdgeBits {
  std::uint8_t count;
  std::array<std::uint8_t, 10> bit;
};
constexpr std::array<EdgeBits, 1024> kEdgeBits = [] {
  std::array<EdgeBits, 1024> table{};
  for (std::size_t mask = 0; mask < table.size(); ++mask) {
    for (std::uint8_t bit = 0; bit < 10; ++bit) {
      if ((mask >> bit & 1) != 0) table[mask].bit[table[mask].count++] = bit;
    }
  }
  return table;
}();

// The bit times of a byte's edges in order when the line was high before
// it, by its value.
constexpr std::array<EdgeBits, 256> kEdgeBitsAfterStop = [] {
  std::array<EdgeBits, 256> table{};
  for (std::size_t v = 0; v < table.size(); ++v) table[v] = kEdgeBits[kEdgesAfterStop[v]];
  return table;
}();

// The edges of a byte when the line was high before it, by its value.
constexpr std::array<std::uint8_t, 256> kEdgeCountAfterStop = [] {
  std::array<std::uint8_t, 256> count{};
  for (std::size_t v = 0; v < count.size(); ++v) count[v] = kEdgeCount[kEdgesAfterStop[v]];
  return count;
}();

}  // namespace

const VcdTrace::BitOffsets& VcdTrace::bit_offsets(int signal, Ticks bit_time) {
  BitOffsets& offsets = bit_offsets_[static_cast<std::size_t>(signal - kPlantSignals)];
  if (offsets.bit_time != bit_time) {
    offsets.bit_time = bit_time;
    for (Ticks r = 0; r < kTicksPerUs; ++r) {
      for (Ticks bit = 0; bit < 10; ++bit) {
        offsets.units[r][bit] = static_cast<std::uint32_t>((r + bit * bit_time * 10) / kTicksPerUs);
      }
    }
  }
  return offsets;
}

// While the times have the kept head, the head stays in registers and each
// edge is three stores: the head, the time's last digits from the table and
// the change; a time with another head goes through the time text. With the
// line high, a byte's edges come in pairs, down and back up (the stop bit is
// high); only the first byte of a run can begin with the line low and so
// with an edge of its own. Each byte's text is committed as it is written:
// a byte's edges take less than kRoom.
char* VcdTrace::put_run(char* out, char* block_end, VcdTimeText& time_text, const Held& run, std::uint32_t first_edges,
                        std::uint32_t change) {
  const BitOffsets& offsets = bit_offsets(run.signal, run.bit_time);
  // Each byte's start bit time in units, and the remainder of units()'s
  // numerator there: they go on by a byte's ten bit times.
  const Ticks numerator = run.start * 10 + kTicksPerUs / 2;
  std::uint64_t start_t = numerator / kTicksPerUs;
  Ticks remainder = numerator % kTicksPerUs;
  const Ticks byte_units = 100 * run.bit_time / kTicksPerUs;
  const Ticks byte_remainder = 100 * run.bit_time % kTicksPerUs;
  const std::uint32_t down = kWireLines[run.signal];
  const std::uint32_t up = down + 1;
  VcdTimeText::Head head = time_text.head();
  const EdgeBits* bits_of_byte = &kEdgeBits[first_edges];
  for (std::size_t j = 0;;) {
    const EdgeBits& edge_bits = *bits_of_byte;
    const std::uint32_t* const after = offsets.units[remainder].data();
    // Wraps around for a start before the head's base; adding an offset brings it back.
    std::uint64_t start_low = start_t - head.base;
    std::size_t i = 0;
    if (edge_bits.count % 2 != 0) {
      // The line is low: its first edge goes up.
      out = time_text.put_change(out, start_t + after[edge_bits.bit[0]], change);
      head = time_text.head();
      start_low = start_t - head.base;
      i = 1;
    }
    for (; i < edge_bits.count; i += 2) {
      const std::uint64_t fall = after[edge_bits.bit[i]];
      const std::uint64_t rise = after[edge_bits.bit[i + 1]];
      if (start_low + fall < VcdTimeText::kStep && start_low + rise < VcdTimeText::kStep) [[likely]] {
        const std::uint64_t fall_digits = VcdTimeText::low_digits(start_low + fall);
        const std::uint64_t rise_digits = VcdTimeText::low_digits(start_low + rise);
        std::memcpy(out, head.text.data(), head.text.size());
        std::memcpy(out + head.length, &fall_digits, sizeof fall_digits);
        std::memcpy(out + head.length + 6, &down, sizeof down);
        out += head.length + 9;
        std::memcpy(out, head.text.data(), head.text.size());
        std::memcpy(out + head.length, &rise_digits, sizeof rise_digits);
        std::memcpy(out + head.length + 6, &up, sizeof up);
        out += head.length + 9;
      } else {
        out = time_text.put_change(out, start_t + fall, down);
        out = time_text.put_change(out, start_t + rise, up);
        head = time_text.head();
        start_low = start_t - head.base;
      }
    }
    if (++j == run.bytes) return out;
    if (out >= block_end) {
      text_.commit(out);
      out = text_.cursor();
    }
    start_t += byte_units;
    remainder += byte_remainder;
    if (remainder >= kTicksPerUs) {
      remainder -= kTicksPerUs;
      ++start_t;
    }
    bits_of_byte = &kEdgeBitsAfterStop[run.byte[j]];
  }
}

[[noreturn]] void VcdTrace::out_of_order(int signal) {
  throw std::logic_error("VCD: a change of " + signal_name(signal) + " came after a later one");
}

// Change by change, as add() takes them: for a byte whose times are so far
// out that they might wrap around in units().
void VcdTrace::add_bit_by_bit(int signal, const SerialByte& byte) {
  const std::uint16_t levels = byte_levels(byte.value);
  for (unsigned bit = 0; bit < 10; ++bit) add(byte.start + bit * byte.bit_time, signal, (levels >> bit) & 1);
}

// One more byte of the open run when it is the run's line's and comes right
// after the run's last byte: the line is high after the run's stop bit and
// no change of it can be later than this byte. The run's end and its wire's
// last time wait until the run is closed.
void VcdTrace::on_serial_byte(Usart usart, bool tx, const SerialByte& byte) {
  const int signal = serial_signal(usart, tx);
  if (open_run_ != nullptr && byte.start == open_run_next_ && signal == open_run_signal_ &&
      byte.bit_time == open_run_bit_time_) {
    Held& run = *open_run_;
    const std::uint8_t edges = kEdgeCountAfterStop[byte.value];
    run.byte[run.bytes++] = byte.value;
    run.count = static_cast<std::uint16_t>(run.count + edges);
    held_changes_ += edges;
    open_run_next_ += open_run_byte_time_;
    if (run.bytes == kRunBytes) close_run();
    return;
  }
  start_run(signal, byte);
}

// The run's last edge, and the last time of its wire: its last stop bit.
void VcdTrace::close_run() {
  Held& run = *open_run_;
  open_run_ = nullptr;
  if (run.bytes == 1) return;
  const Ticks last_start = run.start + 10 * Ticks{run.bytes - 1u} * run.bit_time;
  const std::uint16_t edges = kEdgesAfterStop[run.byte[run.bytes - 1u]];
  const std::uint64_t stop_t = units(last_start + 9 * run.bit_time);
  wires_[run.signal].last_t = stop_t;
  run.end = (edges & 0x200) != 0
                ? stop_t
                : units(last_start + (static_cast<unsigned>(std::bit_width(edges)) - 1) * run.bit_time);
}

// A run of its own. The line's edges: wherever a level differs from the one
// before; the line is idle high between bytes, so each byte begins with an
// edge.
void VcdTrace::start_run(int signal, const SerialByte& byte) {
  if (open_run_ != nullptr) close_run();
  const Ticks start = byte.start;
  const Ticks bit_time = byte.bit_time;
  if (((start | bit_time) >> kFarTicksBits) != 0) {
    add_bit_by_bit(signal, byte);
    return;
  }
  Wire& wire = wires_[static_cast<std::size_t>(signal)];
  const std::uint64_t start_t = units(start);
  if (start_t < wire.last_t) out_of_order(signal);
  const std::uint16_t levels = byte_levels(byte.value);
  const auto edges =
      static_cast<std::uint16_t>((levels ^ (unsigned{levels} << 1 | static_cast<unsigned>(wire.level))) & 0x3FFu);
  const std::uint64_t stop_t = units(start + 9 * bit_time);
  wire.last_t = stop_t;
  wire.level = 1;
  if (edges == 0) return;
  Held entry;
  entry.t = (edges & 1) != 0 ? start_t : units(start + static_cast<unsigned>(std::countr_zero(edges)) * bit_time);
  entry.seq = seq_++;
  entry.end =
      (edges & 0x200) != 0 ? stop_t : units(start + (static_cast<unsigned>(std::bit_width(edges)) - 1) * bit_time);
  entry.start = start;
  entry.bit_time = bit_time;
  entry.count = kEdgeCount[edges];
  entry.edges = edges;
  entry.signal = static_cast<std::uint8_t>(signal);
  entry.bytes = 1;
  entry.next = 0;
  entry.byte[0] = byte.value;
  held_changes_ += entry.count;
  if (size_ != 0 && held(size_ - 1).t > entry.t) {
    insert_sorted(entry);
    return;
  }
  if (size_ > mask_) grow();
  Held& run = held(size_++);
  run = entry;
  // Bytes join the run while nothing else comes; a run's starts are
  // computed from its first for bit times up to kRunBitTime.
  if (bit_time <= kRunBitTime) {
    open_run_ = &run;
    open_run_signal_ = signal;
    open_run_bit_time_ = bit_time;
    open_run_byte_time_ = 10 * bit_time;
    open_run_next_ = start + open_run_byte_time_;
  }
}

void VcdTrace::write_header() {
  std::string h;
  h += "$version dosing-sim $end\n$timescale 100 ns $end\n$scope module dosing $end\n$scope module plant $end\n";
  for (int i = 0; i < kPlantSignals; ++i) h += fmt::format("$var wire 1 {} {} $end\n", code_of(i), signal_name(i));
  if (values_) {
    h += fmt::format("$var wire 7 {} {} $end\n", code_of(kLevelSignal), signal_name(kLevelSignal));
    h += fmt::format("$var real 64 {} {} $end\n", code_of(kTankSignal), signal_name(kTankSignal));
  }
  h += "$upscope $end\n$scope module serial $end\n";
  for (int s = kPlantSignals; s < kLevelSignal; ++s) h += fmt::format("$var wire 1 {} {} $end\n", code_of(s), signal_name(s));
  h += "$upscope $end\n$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n";
  for (int s = 0; s < (values_ ? kSignals : kLevelSignal); ++s) h += value_text(s, value_[s]);
  h += "$end\n";
  text_.append(h);
  header_written_ = true;
}

// Initial values: serial lines idle high, the rest as reported at 0; a
// serial edge at 0 stays a change, ahead of the later ones.
void VcdTrace::take_initial_values() {
  for (int s = kPlantSignals; s < kLevelSignal; ++s) value_[s] = 1;
  std::vector<Held> kept;
  std::size_t n = 0;
  for (; n < size_ && held(n).t == 0; ++n) {
    const Held& h = held(n);
    if (h.bytes == 0 && (h.signal < kPlantSignals || !is_wire(h.signal))) {
      value_[h.signal] = h.value;
      --held_changes_;
    } else {
      kept.push_back(h);
    }
  }
  for (; n < size_; ++n) kept.push_back(held(n));
  head_ = 0;
  size_ = 0;
  for (const Held& h : kept) push(h);
}

// Writes every change before `t` in the order of time, ties in the order
// they came. A byte is written whole when it ends before the next held
// entry begins, as nearly every byte does; otherwise it joins writing_, and
// each step writes the earliest of the next edges there and the first held
// entry.
void VcdTrace::flush_before(Ticks t) {
  const std::uint64_t limit = t == kNever ? ~std::uint64_t{0} : units(t);
  if (open_run_ != nullptr) close_run();
  if (!header_written_) {
    take_initial_values();
    write_header();
  }
  // The loop works on locals: its stores of text could otherwise be any of
  // the members, to be read again after each.
  std::array<std::int64_t, kSignals> value = value_;
  // The time of the last time stamp, or one that no change has (units() stays below 2^58).
  constexpr std::uint64_t kNoTime = ~std::uint64_t{0};
  std::uint64_t last_t = any_time_written_ ? last_t_ : kNoTime;
  VcdTimeText time_text = time_text_;
  char* out = text_.cursor();
  char* const block_end = text_.block_end();
  std::size_t taken = 0;  // changes written or skipped

  // A change, after the time stamp if its time is new; the caller commits
  // the text after each change of a level vector or the tank and at least
  // every ten of a wire (kRoom holds them). Always inlined, so that the
  // text's end and the times stay in registers.
  const auto put = [&](std::uint64_t at, int signal, std::int64_t v) __attribute__((always_inline)) {
    value[static_cast<std::size_t>(signal)] = v;
    if (is_wire(signal)) {
      const std::uint32_t change = kWireLines[static_cast<std::size_t>(signal)] + (v != 0 ? 1u : 0u);
      if (at != last_t) {
        out = time_text.put_change(out, at, change);
        last_t = at;
      } else {
        std::memcpy(out, &change, sizeof change);
        out += 3;
      }
      return;
    }
    if (at != last_t) {
      out = time_text.put(out, at);
      last_t = at;
    }
    out = put_value(out, signal, v);
  };
  const auto commit = [&]() __attribute__((always_inline)) {
    if (out >= block_end) {
      text_.commit(out);
      out = text_.cursor();
    }
  };
  // The first held entry, a change; ring position 0.
  const auto put_held_change = [&]() __attribute__((always_inline)) {
    const Held& c = held(0);
    ++taken;
    if (c.signal == kResetMark) [[unlikely]] {
      if (c.t != last_t) {
        out = time_text.put(out, c.t);
        last_t = c.t;
      }
      out = put_reset_mark(out, c.value);
      commit();
      return;
    }
    // Several level lines change at one instant: the vector takes the last value.
    if (c.signal == kLevelSignal) {
      for (std::size_t k = 1; k < size_ && held(k).t == c.t; ++k) {
        if (held(k).signal == kLevelSignal) return;
      }
    }
    if (value[c.signal] != c.value) {
      put(c.t, c.signal, c.value);
      commit();
    }
  };
  // The first held entry leaves the ring: a change is written, a run joins
  // those being written edge by edge.
  const auto take_held = [&]() __attribute__((always_inline)) {
    if (held(0).bytes == 0) {
      put_held_change();
    } else {
      writing_.push_back(held(0));
    }
    pop();
  };
  // The next edge of a run in writing_; the run is done when `next`
  // reaches its bytes.
  const auto put_edge = [&](Held& b) __attribute__((always_inline)) {
    const auto bit = static_cast<unsigned>(std::countr_zero(b.edges));
    const std::int64_t v = (byte_levels(b.byte[b.next]) >> bit) & 1;
    ++taken;
    if (value[b.signal] != v) {
      put(b.t, b.signal, v);
      commit();
    }
    b.edges = static_cast<std::uint16_t>(b.edges & (b.edges - 1));
    if (b.edges == 0) {
      if (++b.next == b.bytes) return;
      b.edges = kEdgesAfterStop[b.byte[b.next]];
    }
    b.t = units(b.start + (10 * Ticks{b.next} + static_cast<unsigned>(std::countr_zero(b.edges))) * b.bit_time);
  };

  Held* const ring = ring_.get();
  const std::size_t mask = mask_;
  for (;;) {
    if (writing_.empty()) {
      // Runs that end before the next held entry begins, as nearly all do:
      // each written in one go. The ring's place and size stay in registers
      // while they last.
      std::size_t head = head_;
      std::size_t size = size_;
      for (; size != 0; head = (head + 1) & mask, --size) {
        const Held& h = ring[head];
        if (h.t >= limit || h.bytes == 0) break;
        const std::uint64_t end = h.end;
        if (end >= limit || (size > 1 && ring[(head + 1) & mask].t <= end)) break;
        const Ticks bit_time = h.bit_time;
        const int signal = h.signal;
        Ticks byte_start = h.start;
        std::uint32_t edges = h.edges;
        std::int64_t level = value[h.signal];
        if (level == (edges & 1) && bit_time >= kDistinctBitTime && bit_time < kTableBitTime) {
          // The line is at the level it had before the run (high after a
          // stop bit, low only without the start bit's edge): each edge
          // turns it the other way. Only the first edge's time can be the
          // last one written.
          std::uint32_t change = kWireLines[h.signal] + static_cast<std::uint32_t>(level ^ 1);
          if (h.t == last_t) {
            std::memcpy(out, &change, sizeof change);
            out += 3;
            change ^= 1;
            edges &= edges - 1;
          }
          out = put_run(out, block_end, time_text, h, edges, change);
          last_t = h.end;
          // The stop bit's level.
          level = 1;
          value[h.signal] = level;
        } else {
          for (std::size_t j = 0; j < h.bytes; ++j, byte_start += 10 * bit_time) {
            if (j != 0) edges = kEdgesAfterStop[h.byte[j]];
            const std::uint16_t levels = byte_levels(h.byte[j]);
            for (; edges != 0; edges &= edges - 1) {
              const auto bit = static_cast<unsigned>(std::countr_zero(edges));
              const std::int64_t v = (levels >> bit) & 1;
              if (v == level) continue;
              level = v;
              put(units(byte_start + bit * bit_time), signal, v);
            }
            commit();
          }
        }
        commit();
        taken += h.count;
      }
      head_ = head;
      size_ = size;
      // A change, or a byte that something comes in between.
      if (size_ == 0 || held(0).t >= limit) break;
      take_held();
      continue;
    }
    Held* earliest = &writing_.front();
    for (Held& b : writing_) {
      if (b.t < earliest->t || (b.t == earliest->t && b.seq < earliest->seq)) earliest = &b;
    }
    if (size_ != 0 && held(0).t < limit &&
        (held(0).t < earliest->t || (held(0).t == earliest->t && held(0).seq < earliest->seq))) {
      take_held();
      continue;
    }
    if (earliest->t >= limit) break;
    put_edge(*earliest);
    if (earliest->next == earliest->bytes) writing_.erase(writing_.begin() + (earliest - writing_.data()));
  }
  text_.commit(out);
  value_ = value;
  if (last_t != kNoTime) {
    last_t_ = last_t;
    any_time_written_ = true;
  }
  time_text_ = time_text;
  held_changes_ -= taken;
  // The file holds every change written so far, as it did when each batch
  // was its own write.
  text_.drain();
}

void VcdTrace::on_sample(const Simulation& sim) {
  if (held_changes_ >= kHeldChanges || !header_written_) flush_before(sim.settled_before());
}

void VcdTrace::sample(Ticks settled) {
  if (held_changes_ >= kHeldChanges || !header_written_) flush_before(settled);
}

void VcdTrace::on_finish(const Simulation& sim) { finish(sim.now()); }

void VcdTrace::finish(Ticks end_time) {
  flush_before(kNever);
  // The file lasts as long as the run: a viewer shows the last stop bit and
  // the quiet time after it.
  const std::uint64_t end = units(end_time);
  if (end > last_t_ || !any_time_written_) text_.commit(time_text_.put(text_.cursor(), end));
  text_.flush();
}

}  // namespace sim

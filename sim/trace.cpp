#include "sim/trace.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cerrno>
#include <cstring>
#include <stdexcept>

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

void OutputFile::write(std::string_view text) {
  if (error_ || file_ == nullptr) return;
  if (std::fwrite(text.data(), 1, text.size(), file_) != text.size()) failed();
}

void OutputFile::flush() {
  if (!error_ && file_ != nullptr && std::fflush(file_) != 0) failed();
}

const std::optional<std::string>& OutputFile::close() {
  if (file_ != nullptr) {
    flush();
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

void VcdTimeText::set(std::uint64_t t) {
  t_ = t;
  low_ = t % kStep;
  line_[0] = '#';
  char* const end = std::to_chars(line_.data() + 1, line_.data() + line_.size() - 1, t).ptr;
  *end = '\n';
  length_ = static_cast<std::size_t>(end + 1 - line_.data());
}

char* VcdTimeText::put_new(char* out, std::uint64_t t) {
  set(t);
  std::memcpy(out, line_.data(), line_.size());
  return out + length_;
}

VcdTrace::VcdTrace(OutputFile& out, bool values, std::size_t block)
    : text_(out, block), values_(values), ring_(new Change[std::size_t{1} << 12]), mask_((std::size_t{1} << 12) - 1) {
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

// Held changes stay sorted by time, ties in the order they came: most come
// in order and go on the end; an edge reported late (a byte's bits, reported
// when the byte has ended) goes in after the last change of its time or
// earlier, among the few of the last byte time.
//
// Each wire's own changes come in the order of time (a serial line carries
// one byte after another, a plant line changes as the run goes on), so a
// change to the level a wire already has is no edge and is dropped here,
// as writing would skip it; a wire whose change comes before its last one
// breaks that rule and stops the run.
void VcdTrace::add(Ticks at, int signal, std::int64_t value) {
  const Change change{units(at), value, static_cast<std::uint32_t>(signal)};
  if (is_wire(signal)) {
    Wire& wire = wires_[static_cast<std::size_t>(signal)];
    if (change.t < wire.last_t) {
      throw std::logic_error("VCD: a change of " + signal_name(signal) + " came after a later one");
    }
    wire.last_t = change.t;
    if (wire.level == value) return;
    wire.level = value;
  }
  push(change);
}

void VcdTrace::push(const Change& change) {
  if (size_ != 0 && held(size_ - 1).t > change.t) {
    insert_sorted(change);
    return;
  }
  if (size_ > mask_) grow();
  held(size_++) = change;
}

// The place is found from the end, in steps that double, then by halves:
// a late edge is close to the end.
void VcdTrace::insert_sorted(const Change& change) {
  if (size_ > mask_) grow();
  // Invariant: held(above).t > change.t; the place is in (below, above].
  std::size_t above = size_ - 1;
  std::size_t below = 0;
  bool bounded = false;
  for (std::size_t step = 1; step <= above; step *= 2) {
    if (held(above - step).t <= change.t) {
      below = above - step;
      bounded = true;
      break;
    }
    above -= step;
  }
  std::size_t place = above;
  if (!bounded) {
    if (held(0).t > change.t) {
      place = 0;
    } else {
      below = 0;
      bounded = true;
    }
  }
  if (bounded) {
    while (above - below > 1) {
      const std::size_t middle = below + (above - below) / 2;
      if (held(middle).t <= change.t) {
        below = middle;
      } else {
        above = middle;
      }
    }
    place = above;
  }
  for (std::size_t i = size_; i > place; --i) held(i) = held(i - 1);
  held(place) = change;
  ++size_;
}

void VcdTrace::grow() {
  const std::size_t capacity = (mask_ + 1) * 2;
  std::unique_ptr<Change[]> ring(new Change[capacity]);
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

// The ten bit times as a word: start bit (low), eight data bits LSB first,
// stop bit (high); an edge wherever a level differs from the one before. The
// line is idle high between bytes, so each byte begins with an edge. When
// its first edge is not before the last held change, every edge goes on the
// end at once, as add() would put them one by one.
void VcdTrace::on_serial_byte(Usart usart, bool tx, const SerialByte& byte) {
  const int signal = serial_signal(usart, tx);
  Wire& wire = wires_[static_cast<std::size_t>(signal)];
  const std::uint64_t start = units(byte.start);
  if (start < wire.last_t) {
    throw std::logic_error("VCD: a change of " + signal_name(signal) + " came after a later one");
  }
  const std::uint32_t levels = 0x200u | std::uint32_t{byte.value} << 1;
  std::uint32_t edges = (levels ^ (levels << 1 | static_cast<std::uint32_t>(wire.level))) & 0x3FFu;
  wire.last_t = units(byte.start + 9 * byte.bit_time);
  wire.level = 1;
  if (edges == 0) return;
  const auto first = static_cast<unsigned>(std::countr_zero(edges));
  const std::uint64_t first_t = units(byte.start + first * byte.bit_time);
  if (size_ != 0 && held(size_ - 1).t > first_t) {
    for (; edges != 0; edges &= edges - 1) {
      const auto bit = static_cast<unsigned>(std::countr_zero(edges));
      push(Change{units(byte.start + bit * byte.bit_time), (levels >> bit) & 1, static_cast<std::uint32_t>(signal)});
    }
    return;
  }
  while (size_ + 10 > mask_ + 1) grow();
  // Locals: the stores into the ring could otherwise be the byte's fields.
  Change* const ring = ring_.get();
  const std::size_t mask = mask_;
  const Ticks byte_start = byte.start;
  const Ticks bit_time = byte.bit_time;
  const auto code = static_cast<std::uint32_t>(signal);
  std::size_t tail = head_ + size_;
  for (; edges != 0; edges &= edges - 1) {
    const auto bit = static_cast<unsigned>(std::countr_zero(edges));
    ring[tail++ & mask] = Change{units(byte_start + bit * bit_time), (levels >> bit) & 1, code};
  }
  size_ = tail - head_;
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

void VcdTrace::flush_before(Ticks t) {
  const std::uint64_t limit = t == kNever ? ~std::uint64_t{0} : units(t);
  if (!header_written_) {
    // Initial values: serial lines idle high, the rest as reported at 0; a
    // serial edge at 0 stays a change, ahead of the later ones.
    for (int s = kPlantSignals; s < kLevelSignal; ++s) value_[s] = 1;
    std::vector<Change> kept;
    std::size_t n = 0;
    for (; n < size_ && held(n).t == 0; ++n) {
      const Change& c = held(n);
      if (c.signal < kPlantSignals || !is_wire(static_cast<int>(c.signal))) {
        value_[c.signal] = c.value;
      } else {
        kept.push_back(c);
      }
    }
    for (; n < size_; ++n) kept.push_back(held(n));
    head_ = 0;
    size_ = 0;
    for (const Change& c : kept) push(c);
    write_header();
  }
  // The loop works on locals: its stores of text could otherwise be any of
  // the members, to be read again after each.
  const Change* const ring = ring_.get();
  const std::size_t mask = mask_;
  const std::size_t first = head_;
  const std::size_t end = head_ + size_;
  std::array<std::int64_t, kSignals> value = value_;
  std::uint64_t last_t = last_t_;
  bool any_time_written = any_time_written_;
  VcdTimeText time_text = time_text_;
  char* out = text_.cursor();
  char* const block_end = text_.block_end();
  std::size_t i = first;
  for (; i != end; ++i) {
    const Change& c = ring[i & mask];
    if (c.t >= limit) break;
    // Several level lines change at one instant: the vector takes the last value.
    if (c.signal == kLevelSignal) {
      bool later_at_same_time = false;
      for (std::size_t k = i + 1; k != end && ring[k & mask].t == c.t && !later_at_same_time; ++k) {
        later_at_same_time = ring[k & mask].signal == kLevelSignal;
      }
      if (later_at_same_time) continue;
    }
    if (value[c.signal] == c.value) continue;
    value[c.signal] = c.value;
    if (c.t != last_t || !any_time_written) {
      out = time_text.put(out, c.t);
      last_t = c.t;
      any_time_written = true;
    }
    if (is_wire(static_cast<int>(c.signal))) {
      out[0] = c.value != 0 ? '1' : '0';
      out[1] = code_of(static_cast<int>(c.signal));
      out[2] = '\n';
      out += 3;
    } else {
      const std::string line = value_text(static_cast<int>(c.signal), c.value);
      std::memcpy(out, line.data(), line.size());
      out += line.size();
    }
    if (out >= block_end) {
      text_.commit(out);
      out = text_.cursor();
    }
  }
  text_.commit(out);
  value_ = value;
  last_t_ = last_t;
  any_time_written_ = any_time_written;
  time_text_ = time_text;
  head_ = i & mask;
  size_ = end - i;
  // The file holds every change written so far, as it did when each batch
  // was its own write.
  text_.drain();
}

void VcdTrace::on_sample(const Simulation& sim) {
  if (size_ >= kHeldChanges || !header_written_) flush_before(sim.settled_before());
}

void VcdTrace::sample(Ticks settled) {
  if (size_ >= kHeldChanges || !header_written_) flush_before(settled);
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

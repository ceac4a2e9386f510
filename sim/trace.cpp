#include "sim/trace.h"

#include <fmt/format.h>

#include <algorithm>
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

// ---- VCD -------------------------------------------------------------------------
namespace {

// Identifier codes: one printable character each.
char code_of(int signal) { return static_cast<char>('!' + signal); }

int serial_signal(Usart usart, bool tx) {
  return VcdTrace::kPlantSignals + (number(usart) - 1) * 2 + (tx ? 0 : 1);
}

bool is_wire(int signal) { return signal < VcdTrace::kLevelSignal; }

}  // namespace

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

// Pending changes stay sorted by time, ties in the order they came: most come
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
  const Change change{units(at), seq_++, static_cast<std::uint8_t>(signal), value};
  if (is_wire(signal)) {
    Wire& wire = wires_[static_cast<std::size_t>(signal)];
    if (change.t < wire.last_t) {
      throw std::logic_error("VCD: a change of " + signal_name(signal) + " came after a later one");
    }
    wire.last_t = change.t;
    if (wire.level == value) return;
    wire.level = value;
  }
  if (pending_.empty() || pending_.back().t <= change.t) {
    pending_.push_back(change);
    return;
  }
  auto later = std::upper_bound(pending_.begin(), pending_.end(), change.t,
                                [](std::uint64_t t, const Change& c) { return t < c.t; });
  pending_.insert(later, change);
}

void VcdTrace::append_change(std::string& out, const Change& c) {
  if (is_wire(c.signal)) {
    const char line[3] = {c.value != 0 ? '1' : '0', code_of(c.signal), '\n'};
    out.append(line, sizeof line);
  } else {
    out += value_text(c.signal, c.value);
  }
}

namespace {

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

}  // namespace

// "#<t>\n". Times come in order and close together: the digits above the
// last six are kept from the time before while they stay the same.
void VcdTrace::append_time(std::string& out, std::uint64_t t) {
  constexpr std::uint64_t kLow = 1'000'000;
  const std::uint64_t high = t / kLow;
  auto low = static_cast<std::uint32_t>(t % kLow);
  char text[8];
  char* first = text + sizeof text;
  *--first = '\n';
  for (int pairs = 0; pairs < 3 && (high != 0 || pairs == 0 || low != 0); ++pairs) {
    const std::uint32_t pair = (low % 100) * 2;
    low /= 100;
    first -= 2;
    first[0] = kDigitPairs[pair];
    first[1] = kDigitPairs[pair + 1];
  }
  out += '#';
  if (high != 0) {
    if (high != high_) {
      high_ = high;
      high_text_ = std::to_string(high);
    }
    out += high_text_;
  } else if (*first == '0' && first[1] != '\n') {
    ++first;  // no leading zero below 10^6
  }
  out.append(first, static_cast<std::size_t>(text + sizeof text - first));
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

void VcdTrace::on_serial_byte(Usart usart, bool tx, const SerialByte& byte) {
  const int signal = serial_signal(usart, tx);
  add(byte.start, signal, 0);  // start bit
  for (int bit = 0; bit < 8; ++bit) add(byte.start + (1 + bit) * byte.bit_time, signal, (byte.value >> bit) & 1u);
  add(byte.start + 9 * byte.bit_time, signal, 1);  // stop bit, then idle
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
  out_.write(h);
  header_written_ = true;
}

void VcdTrace::flush_before(Ticks t) {
  const std::uint64_t limit = t == kNever ? ~std::uint64_t{0} : units(t);
  std::size_t n = 0;
  if (!header_written_) {
    // Initial values: serial lines idle high, the rest as reported at 0.
    for (int s = kPlantSignals; s < kLevelSignal; ++s) value_[s] = 1;
    std::vector<Change> later;
    for (; n < pending_.size() && pending_[n].t == 0; ++n) {
      if (pending_[n].signal < kPlantSignals || !is_wire(pending_[n].signal)) {
        value_[pending_[n].signal] = pending_[n].value;
      } else {
        later.push_back(pending_[n]);  // a serial edge at 0 stays a change
      }
    }
    write_header();
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
    pending_.insert(pending_.begin(), later.begin(), later.end());
    n = 0;
  }
  std::string chunk;
  chunk.reserve((pending_.size() - n) * 16);
  for (; n < pending_.size() && pending_[n].t < limit; ++n) {
    const Change& c = pending_[n];
    // Several level lines change at one instant: the vector takes the last value.
    if (c.signal == kLevelSignal) {
      bool later_at_same_time = false;
      for (std::size_t k = n + 1; k < pending_.size() && pending_[k].t == c.t && !later_at_same_time; ++k) {
        later_at_same_time = pending_[k].signal == kLevelSignal;
      }
      if (later_at_same_time && n + 1 < pending_.size()) continue;
    }
    if (value_[c.signal] == c.value) continue;
    value_[c.signal] = c.value;
    if (c.t != last_t_ || !any_time_written_) {
      append_time(chunk, c.t);
      last_t_ = c.t;
      any_time_written_ = true;
    }
    append_change(chunk, c);
  }
  out_.write(chunk);
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
}

void VcdTrace::on_sample(const Simulation& sim) {
  if (pending_.size() >= 65536 || !header_written_) flush_before(sim.settled_before());
}

void VcdTrace::on_finish(const Simulation& sim) {
  flush_before(kNever);
  // The file lasts as long as the run: a viewer shows the last stop bit and
  // the quiet time after it.
  const std::uint64_t end = units(sim.now());
  if (end > last_t_ || !any_time_written_) out_.write(fmt::format("#{}\n", end));
  out_.flush();
}

}  // namespace sim

#include "sim/vcd_trace.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <stdexcept>

#include "sim/simulation.h"
#include "sim/vcd_text.h"

namespace sim {
namespace {

int serial_signal(Usart usart, bool tx) {
  return VcdTrace::kPlantSignals + (number(usart) - 1) * 2 + (tx ? 0 : 1);
}

bool is_wire(int signal) { return signal < VcdTrace::kLevelSignal; }

}  // namespace

VcdTrace::VcdTrace(OutputFile& out, bool values)
    : out_(out), values_(values), chunk_(kChunkRoom) {
  changes_.reserve(kHeldChanges);
  // Serial lines are idle high.
  for (int s = kPlantSignals; s < kLevelSignal; ++s) {
    wires_[static_cast<std::size_t>(s)].level = 1;
    value_[static_cast<std::size_t>(s)] = 1;
  }
}

std::string VcdTrace::signal_name(int index) {
  if (index < kPlantSignals) return std::string(kPlantLines[index].name) + "_" + kPlantLines[index].pin.name();
  if (index == kLevelSignal) return "level";
  if (index == kTankSignal) return "tank_litres";
  const SerialPort& port = kSerialPorts[(index - kPlantSignals) / 2];
  const bool tx = (index - kPlantSignals) % 2 == 0;
  return fmt::format("{}_{}_{}", port.name, tx ? "tx" : "rx", (tx ? port.tx : port.rx).name());
}

// Each wire's own changes come in the order of time (a serial line carries
// one byte after another, a plant line changes as the run goes on), so a
// change to the level a wire already has is no edge and is dropped here.
void VcdTrace::add(Ticks at, int signal, std::int64_t value) {
  const std::uint64_t t = units(at);
  if (is_wire(signal)) {
    if (!wire_change(signal, t, value)) return;
  }
  hold(t, signal, value);
}

void VcdTrace::on_reset(const ResetEvent& e) {
  add(e.at, kResetMark, (static_cast<std::int64_t>(e.cause) << 32) | e.pc);
}

char* VcdTrace::put_reset_mark(char* out, std::int64_t mark) {
  const auto cause = static_cast<ResetCause>(mark >> 32);
  const int n = std::snprintf(out, vcd::kValueRoom, "$comment reset %s pc 0x%08X $end\n", reset_cause_name(cause),
                              static_cast<unsigned>(mark & 0xFFFFFFFF));
  return out + n;
}

void VcdTrace::out_of_order(int signal) {
  throw std::logic_error("VCD: a change of " + signal_name(signal) + " came after a later one");
}

bool VcdTrace::wire_change(int signal, std::uint64_t t, std::int64_t level) {
  Wire& wire = wires_[static_cast<std::size_t>(signal)];
  if (t < wire.last_t) out_of_order(signal);
  wire.last_t = t;
  if (wire.level == level) return false;
  wire.level = level;
  return true;
}

// A late change goes in after the last held one of its time: late ones (a
// byte, reported when it has ended) are close to the end.
void VcdTrace::hold_late(std::uint64_t t, int signal, std::int64_t value) {
  auto place = std::prev(changes_.end());
  while (place != changes_.begin() && std::prev(place)->t > t) --place;
  changes_.insert(place, Change{t, next_order_++, value, signal});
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

// Start bit (low), eight data bits LSB first, stop bit (high). The edges
// are the bit times whose level differs from the one before, the first
// compared with the line's level before the byte; the byte is held whole.
// A byte so far out that its bit times wrap around in units() comes before
// its own start, and is out of order as any earlier change would be.
void VcdTrace::on_serial_byte(Usart usart, bool tx, const SerialByte& byte) {
  const int signal = serial_signal(usart, tx);
  Wire& wire = wires_[static_cast<std::size_t>(signal)];
  const Ticks start_ticks = byte.start;
  const Ticks bit_time = byte.bit_time;
  const std::uint64_t start = units(start_ticks);
  const std::uint64_t stop = units(start_ticks + 9 * bit_time);
  if (start < wire.last_t || stop < start) out_of_order(signal);
  const unsigned levels = 0x200u | unsigned{byte.value} << 1;
  const unsigned edges = (levels ^ (levels << 1 | static_cast<unsigned>(wire.level))) & 0x3FFu;
  if (edges != 0) {
    lines_[static_cast<std::size_t>(signal - kPlantSignals)].bytes.emplace_back(start_ticks, bit_time, next_order_++,
                                                                                levels, edges);
    ++held_bytes_;
  }
  wire.last_t = stop;
  wire.level = 1;
}

// The simulation is asked what has settled only when a batch is due.
void VcdTrace::on_sample(const Simulation& sim) {
  if (batch_due()) write_before(units(sim.settled_before()));
}

void VcdTrace::sample(Ticks settled) {
  if (batch_due()) write_before(units(settled));
}

void VcdTrace::on_finish(const Simulation& sim) { finish(sim.now()); }

void VcdTrace::finish(Ticks end_time) {
  write_before(~std::uint64_t{0});
  // The file lasts as long as the run: a viewer shows the last stop bit and
  // the quiet time after it.
  const std::uint64_t end = units(end_time);
  if (last_time_ == kNoTime || end > last_time_) {
    char* const begin = chunk_.data();
    out_.write(std::string_view(begin, static_cast<std::size_t>(vcd::put_time(begin, end) - begin)));
  }
  out_.flush();
}

// The values at 0 (a serial edge at 0 stays a change ahead of the later
// ones); the last of a signal's values at 0 is the one it has.
void VcdTrace::take_initial_values() {
  std::size_t i = 0;
  for (; i < changes_.size() && changes_[i].t == 0 && changes_[i].signal != kResetMark; ++i) {
    value_[static_cast<std::size_t>(changes_[i].signal)] = changes_[i].value;
  }
  changes_.erase(changes_.begin(), changes_.begin() + static_cast<std::ptrdiff_t>(i));
}

void VcdTrace::write_header() {
  std::string text =
      "$version dosing-sim $end\n$timescale 100 ns $end\n$scope module dosing $end\n$scope module plant $end\n";
  const auto var = [&](const char* type, int size, int signal) {
    text += fmt::format("$var {} {} {} {} $end\n", type, size, vcd::code(signal), signal_name(signal));
  };
  for (int s = 0; s < kPlantSignals; ++s) var("wire", 1, s);
  if (values_) {
    var("wire", 7, kLevelSignal);
    var("real", 64, kTankSignal);
  }
  text += "$upscope $end\n$scope module serial $end\n";
  for (int s = kPlantSignals; s < kLevelSignal; ++s) var("wire", 1, s);
  text += "$upscope $end\n$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n";
  for (int s = 0; s < (values_ ? kSignals : kLevelSignal); ++s) {
    char* const begin = chunk_.data();
    text.append(begin, put_value(begin, s, value_[static_cast<std::size_t>(s)]));
  }
  text += "$end\n";
  out_.write(text);
  header_written_ = true;
}

char* VcdTrace::put_value(char* out, int signal, std::int64_t value) {
  if (signal == kLevelSignal) return vcd::put_vector(out, signal, static_cast<std::uint64_t>(value), 7);
  if (signal == kTankSignal) return vcd::put_real(out, signal, static_cast<double>(value) / 1e6);
  return vcd::put_bit(out, signal, value != 0);
}

// Several level lines change at one instant: the vector takes the last value.
bool VcdTrace::superseded(std::size_t i) const {
  for (std::size_t k = i + 1; k < changes_.size() && changes_[k].t == changes_[i].t; ++k) {
    if (changes_[k].signal == kLevelSignal) return true;
  }
  return false;
}

VcdTrace::Place VcdTrace::HeldByte::place() const {
  return {edge_time(static_cast<unsigned>(std::countr_zero(edges))), order};
}

VcdTrace::Source VcdTrace::first_source(std::size_t change, Place end) const {
  constexpr Place kNone{~std::uint64_t{0}, ~std::uint64_t{0}};
  Source first{kChanges, end};
  Place first_place = change < changes_.size() ? changes_[change].place() : kNone;
  for (int source = 0; source < kSerialSignals; ++source) {
    const SerialLine& line = lines_[static_cast<std::size_t>(source)];
    if (line.next == line.bytes.size()) continue;
    const Place place = line.bytes[line.next].place();
    if (place < first_place) {
      first.bound = std::min(first.bound, first_place);
      first_place = place;
      first.source = source;
    } else {
      first.bound = std::min(first.bound, place);
    }
  }
  if (!(first_place < end)) first.source = kNoSource;
  return first;
}

// Writes every held change before `limit` (units), a time stamp before the
// first change of each time, and hands the batch to the file. The changes
// come from several sources, each in the order of its places: the plant's
// changes, and each serial line's bytes one after another. The source with
// the first place writes until its next place is past the first of the
// others', then the first is looked for again. The loop keeps what it goes
// on with in locals: a store of text through a char pointer could otherwise
// be a store to any member, to be read again after it.
void VcdTrace::write_before(std::uint64_t limit) {
  if (!header_written_) {
    take_initial_values();
    write_header();
  }
  std::uint64_t last_time = last_time_;
  vcd::TimeStamps time_stamps = time_stamps_;
  char* const begin = chunk_.data();
  char* const full = begin + kChunk;
  char* out = begin;
  const auto put_time = [&](std::uint64_t t) {
    if (last_time == t) return;
    out = time_stamps.put(out, t);
    last_time = t;
  };
  const auto hand_on_if_full = [&] {
    if (out < full) return;
    out_.write(std::string_view(begin, static_cast<std::size_t>(out - begin)));
    out = begin;
  };
  std::size_t change = 0;  // the first change not written
  for (;;) {
    const Source next = first_source(change, Place{limit, 0});
    if (next.source == kNoSource) break;
    if (next.source == kChanges) {
      // A wire's held change is an edge (add() drops the rest); a vector or
      // a real is written when its value changes.
      for (; change < changes_.size() && changes_[change].place() < next.bound; ++change) {
        const Change& c = changes_[change];
        if (c.signal == kResetMark) [[unlikely]] {
          put_time(c.t);
          out = put_reset_mark(out, c.value);
          hand_on_if_full();
          continue;
        }
        if (!is_wire(c.signal)) {
          std::int64_t& value = value_[static_cast<std::size_t>(c.signal)];
          if (value == c.value || (c.signal == kLevelSignal && superseded(change))) continue;
          value = c.value;
        }
        put_time(c.t);
        out = put_value(out, c.signal, c.value);
        hand_on_if_full();
      }
      continue;
    }
    SerialLine& line = lines_[static_cast<std::size_t>(next.source)];
    const int signal = kPlantSignals + next.source;
    for (; line.next < line.bytes.size(); ++line.next) {
      const HeldByte byte = line.bytes[line.next];
      // The byte's edges before this time come ahead of the bound, at the
      // bound's own time too if the byte came first (no overflow: a bound
      // at the limit's time is the limit's own place, of order 0).
      const std::uint64_t before = byte.order < next.bound.order ? next.bound.t + 1 : next.bound.t;
      unsigned edges = byte.edges;
      for (; edges != 0; edges &= edges - 1) {
        const auto bit = static_cast<unsigned>(std::countr_zero(edges));
        const std::uint64_t t = byte.edge_time(bit);
        if (t >= before) break;
        put_time(t);
        out = vcd::put_bit(out, signal, ((byte.levels >> bit) & 1) != 0);
      }
      hand_on_if_full();
      if (edges != 0) {
        line.bytes[line.next].edges = edges;
        break;
      }
      --held_bytes_;
    }
  }
  out_.write(std::string_view(begin, static_cast<std::size_t>(out - begin)));
  last_time_ = last_time;
  time_stamps_ = time_stamps;
  changes_.erase(changes_.begin(), changes_.begin() + static_cast<std::ptrdiff_t>(change));
  for (SerialLine& line : lines_) {
    line.bytes.erase(line.bytes.begin(), line.bytes.begin() + static_cast<std::ptrdiff_t>(line.next));
    line.next = 0;
  }
}

}  // namespace sim

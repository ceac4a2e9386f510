// The VCD writer on its own: events go straight to a VcdTrace, with the
// times a simulation would give it, and the file it writes is compared with
// what a plain model of the format writes for the same events.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "sim/vcd_trace.h"
#include "sim/wiring.h"
#include "tests/sim/sim_run.h"

namespace {

using simchip::Ticks;
using sim::VcdTrace;

constexpr int kSerialSignal0 = VcdTrace::kPlantSignals;

// The VCD as a plain model writes it: every change held to the end, sorted
// by time (ties in the order they came), with the rules of the format: the
// values at 0 in the header (a serial edge at 0 stays a change), a wire's
// change to the level it has dropped, the level vector's last value when
// several level lines change at one instant, a time stamp before the first
// change of each time, the run's end as the last one.
class ModelVcd {
 public:
  explicit ModelVcd(bool values) : values_(values) {
    for (int s = kSerialSignal0; s < VcdTrace::kLevelSignal; ++s) wire_[static_cast<std::size_t>(s)] = 1;
  }

  void pin(Ticks at, int line, bool value) {
    add(at, line, value ? 1 : 0);
    const int bit = sim::kPlantLines[line].level_bit;
    if (bit < 0) return;
    level_bits_ = value ? level_bits_ & ~(1 << bit) : level_bits_ | (1 << bit);
    if (values_) add(at, VcdTrace::kLevelSignal, level_bits_);
  }
  void tank(Ticks at, std::int64_t microlitres) {
    if (values_) add(at, VcdTrace::kTankSignal, microlitres);
  }
  void byte(int serial, std::uint8_t value, Ticks start, Ticks bit_time) {
    const int signal = kSerialSignal0 + serial;
    add(start, signal, 0);
    for (int bit = 0; bit < 8; ++bit) add(start + static_cast<Ticks>(1 + bit) * bit_time, signal, (value >> bit) & 1);
    add(start + 9 * bit_time, signal, 1);
  }

  std::string text(Ticks end_time) const {
    std::vector<Change> changes = changes_;
    std::stable_sort(changes.begin(), changes.end(), [](const Change& a, const Change& b) { return a.t < b.t; });
    std::array<std::int64_t, VcdTrace::kSignals> value{};
    for (int s = kSerialSignal0; s < VcdTrace::kLevelSignal; ++s) value[static_cast<std::size_t>(s)] = 1;
    std::vector<Change> later;
    for (const Change& c : changes) {
      const bool serial = c.signal >= kSerialSignal0 && c.signal < VcdTrace::kLevelSignal;
      if (c.t == 0 && !serial && c.signal != VcdTrace::kResetMark) {
        value[static_cast<std::size_t>(c.signal)] = c.value;
      } else {
        later.push_back(c);
      }
    }
    std::string out = "$version dosing-sim $end\n$timescale 100 ns $end\n$scope module dosing $end\n$scope module plant $end\n";
    for (int s = 0; s < kSerialSignal0; ++s) out += fmt::format("$var wire 1 {} {} $end\n", code(s), VcdTrace::signal_name(s));
    if (values_) out += fmt::format("$var wire 7 {} level $end\n$var real 64 {} tank_litres $end\n", code(19), code(20));
    out += "$upscope $end\n$scope module serial $end\n";
    for (int s = kSerialSignal0; s < VcdTrace::kLevelSignal; ++s) {
      out += fmt::format("$var wire 1 {} {} $end\n", code(s), VcdTrace::signal_name(s));
    }
    out += "$upscope $end\n$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n";
    for (int s = 0; s < (values_ ? VcdTrace::kSignals : VcdTrace::kLevelSignal); ++s) {
      out += line(s, value[static_cast<std::size_t>(s)]);
    }
    out += "$end\n";
    bool any_time = false;
    std::uint64_t last_t = 0;
    for (std::size_t i = 0; i < later.size(); ++i) {
      const Change& c = later[i];
      if (c.signal == VcdTrace::kResetMark) {
        if (!any_time || c.t != last_t) out += fmt::format("#{}\n", c.t);
        any_time = true;
        last_t = c.t;
        out += fmt::format("$comment reset {} pc 0x{:08X} $end\n",
                           simchip::reset_cause_name(static_cast<simchip::ResetCause>(c.value >> 32)), c.value & 0xFFFFFFFF);
        continue;
      }
      if (c.signal == VcdTrace::kLevelSignal) {
        bool superseded = false;
        for (std::size_t k = i + 1; k < later.size() && later[k].t == c.t; ++k) {
          superseded = superseded || later[k].signal == VcdTrace::kLevelSignal;
        }
        if (superseded) continue;
      }
      if (value[static_cast<std::size_t>(c.signal)] == c.value) continue;
      value[static_cast<std::size_t>(c.signal)] = c.value;
      if (!any_time || c.t != last_t) out += fmt::format("#{}\n", c.t);
      any_time = true;
      last_t = c.t;
      out += line(c.signal, c.value);
    }
    const std::uint64_t end = VcdTrace::units(end_time);
    if (!any_time || end > last_t) out += fmt::format("#{}\n", end);
    return out;
  }

 private:
  struct Change {
    std::uint64_t t;
    int signal;
    std::int64_t value;
  };
  static char code(int signal) { return static_cast<char>('!' + signal); }

 public:
  void reset(Ticks at, simchip::ResetCause cause, std::uint32_t pc) {
    changes_.push_back({VcdTrace::units(at), VcdTrace::kResetMark, (static_cast<std::int64_t>(cause) << 32) | pc});
  }

 private:
  static std::string line(int signal, std::int64_t value) {
    if (signal == VcdTrace::kLevelSignal) return fmt::format("b{:07b} {}\n", value, code(signal));
    if (signal == VcdTrace::kTankSignal) return fmt::format("r{:.6f} {}\n", static_cast<double>(value) / 1e6, code(signal));
    return fmt::format("{}{}\n", value != 0 ? 1 : 0, code(signal));
  }
  void add(Ticks at, int signal, std::int64_t value) {
    const std::uint64_t t = VcdTrace::units(at);
    if (signal < VcdTrace::kLevelSignal) {
      std::int64_t& level = wire_[static_cast<std::size_t>(signal)];
      std::uint64_t& last = last_[static_cast<std::size_t>(signal)];
      if (t < last) throw std::logic_error("out of order");
      last = t;
      if (level == value) return;
      level = value;
    }
    changes_.push_back({t, signal, value});
  }

  bool values_;
  int level_bits_ = 0;
  std::array<std::int64_t, VcdTrace::kLevelSignal> wire_{};
  std::array<std::uint64_t, VcdTrace::kLevelSignal> last_{};
  std::vector<Change> changes_;
};

// Both writers, fed the same events.
struct TwoWriters {
  TwoWriters(const std::string& path, bool values) : file(path), vcd(file, values), model(values) {}

  void pin(Ticks at, int line, bool value) {
    vcd.on_pin(sim::PinEvent{at, sim::kPlantLines[line].pin, sim::kPlantLines[line].name, value});
    model.pin(at, line, value);
  }
  void tank(Ticks at, std::int64_t microlitres) {
    vcd.on_tank(sim::TankEvent{at, microlitres});
    model.tank(at, microlitres);
  }
  void byte(int serial, std::uint8_t value, Ticks start, Ticks bit_time) {
    const sim::Usart usart = sim::kSerialPorts[serial / 2].usart;
    vcd.on_serial_byte(usart, serial % 2 == 0, simchip::SerialByte{value, start, start + 10 * bit_time, bit_time});
    model.byte(serial, value, start, bit_time);
  }
  void reset(Ticks at, simchip::ResetCause cause, std::uint32_t pc) {
    vcd.on_reset(sim::ResetEvent{at, cause, pc});
    model.reset(at, cause, pc);
  }
  // Ends the run; the file as the trace wrote it and as the model does.
  std::pair<std::string, std::string> finish(const std::string& path, Ticks end) {
    vcd.finish(end);
    EXPECT_FALSE(file.close());
    return {simtest::read_file(path), model.text(end)};
  }

  sim::OutputFile file;
  VcdTrace vcd;
  ModelVcd model;
};

// Where two texts first differ, with some of each around it.
std::string first_difference(const std::string& a, const std::string& b) {
  std::size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  if (i == a.size() && i == b.size()) return "none";
  const std::size_t from = i > 60 ? i - 60 : 0;
  return fmt::format("at byte {} of {} and {}:\n---\n{}\n---\n{}", i, a.size(), b.size(), a.substr(from, 120),
                     b.substr(from, 120));
}

// A run of random events as a simulation reports them: each line's level at
// 0, then plant lines changing at the time they are reported, bytes on the
// six serial lines reported when they have ended (so after changes that
// came while they were on the line, and overlapping each other), samples
// saying what has settled, and now and then a long pause. Bytes come one by
// one at random, or in bursts as a port sends them: each right after the one
// before, now and then after a gap, several lines at once. On a grid, every
// time is a multiple of one bit time, the bit time of every byte: edges of
// several lines and plant changes fall at the same instants, and the order
// they came in decides.
struct RandomRunCase {
  const char* name;
  bool values;
  bool bursts;
  std::uint64_t seed;
  Ticks grid;  // 0: any time
};

class VcdRandomRun : public ::testing::TestWithParam<RandomRunCase> {};

TEST_P(VcdRandomRun, writes_what_the_plain_model_writes) {
  const RandomRunCase& c = GetParam();
  const std::string path = simtest::temp_path("random.vcd");
  TwoWriters writers(path, c.values);
  std::mt19937_64 random(c.seed);
  // 115200, 9600, 4800 and 300 baud, and a bit shorter than a unit.
  constexpr std::array<Ticks, 5> kBitTimes = {625, 7500, 15'000, 240'000, 5};
  constexpr Ticks kLongestByte = 10 * 240'000;
  const auto any_bit_time = [&] { return c.grid != 0 ? c.grid : kBitTimes[random() % (random() % 8 == 0 ? 5 : 2)]; };
  const auto on_grid = [&](Ticks step) { return c.grid != 0 ? step - step % c.grid : step; };
  for (int line = 0; line < VcdTrace::kPlantSignals; ++line) writers.pin(0, line, random() % 2 == 0);
  writers.tank(0, 0);
  struct Line {
    Ticks free = 0;  // the end of its last byte
    Ticks next = 0;  // the start of the burst's next byte
    Ticks bit_time = 0;
    int left = 0;    // bytes of the burst still to come
  };
  std::array<Line, VcdTrace::kSerialSignals> lines{};
  Ticks now = 0;
  std::int64_t tank = 0;
  for (int step = 0; step < 600'000; ++step) {
    // The burst byte that ends first is reported at its end.
    Line* due = nullptr;
    for (Line& line : lines) {
      if (line.left > 0 && (due == nullptr || line.next + 10 * line.bit_time < due->next + 10 * due->bit_time)) due = &line;
    }
    const Ticks due_at = due != nullptr ? due->next + 10 * due->bit_time : ~Ticks{0};
    if (due_at <= now) {
      writers.byte(static_cast<int>(due - lines.data()), static_cast<std::uint8_t>(random()), due->next, due->bit_time);
      due->free = due_at;
      due->next = due_at + on_grid(random() % 10 == 0 ? random() % 20'000 : 0);
      --due->left;
      continue;
    }
    // Out of 1000: a byte (or a burst begun), a plant line, a new reading,
    // the tank, a sample, a step of time; a long pause or a very long one.
    const std::array<unsigned, 7> limits =
        c.bursts ? std::array<unsigned, 7>{300, 320, 325, 335, 375, 996, 999}
                 : std::array<unsigned, 7>{600, 700, 730, 760, 800, 995, 999};
    const Ticks small_step = c.bursts ? 40'000 : 4000;
    const unsigned kind = random() % 1000;
    if (kind < limits[0]) {
      const auto serial = static_cast<std::size_t>(random() % VcdTrace::kSerialSignals);
      Line& line = lines[serial];
      const Ticks bit_time = any_bit_time();
      if (c.bursts) {
        if (line.left == 0) {
          line.bit_time = bit_time;
          line.next = std::max(now, line.free);
          line.left = 1 + static_cast<int>(random() % 60);
        }
      } else if (now >= 10 * bit_time && now - 10 * bit_time >= line.free) {
        writers.byte(static_cast<int>(serial), static_cast<std::uint8_t>(random()), now - 10 * bit_time, bit_time);
        line.free = now;
      }
    } else if (kind < limits[1]) {
      writers.pin(now, static_cast<int>(random() % VcdTrace::kPlantSignals), random() % 2 == 0);
    } else if (kind < limits[2]) {
      // The level lines showing a new reading: several at one instant.
      const unsigned reading = random() % 128;
      for (int bit = 0; bit < sim::kLevelBits; ++bit) writers.pin(now, bit, ((reading >> bit) & 1) == 0);
    } else if (kind < limits[3]) {
      tank += static_cast<std::int64_t>(random() % 100'000);
      writers.tank(now, tank);
    } else if (kind < limits[4]) {
      writers.vcd.sample(now > kLongestByte ? now - kLongestByte : 0);
    } else if (kind < limits[5]) {
      now = std::min(now + on_grid(random() % small_step), due_at);
    } else if (kind < limits[6]) {
      now = std::min(now + on_grid(random() % 500'000'000), due_at);
    } else {
      now = std::min(now + on_grid(random() % 100'000'000'000), due_at);
    }
  }
  const auto [written, modelled] = writers.finish(path, now + random() % 100'000);
  ASSERT_GT(written.size(), 5'000'000u) << "a run long enough for several batches of held changes";
  EXPECT_TRUE(written == modelled) << first_difference(written, modelled);
}

INSTANTIATE_TEST_SUITE_P(
    Table, VcdRandomRun,
    ::testing::Values(RandomRunCase{"lines", false, false, 1, 0},
                      RandomRunCase{"lines_other_events", false, false, 2, 0},
                      RandomRunCase{"with_values", true, false, 3, 0},
                      RandomRunCase{"lines_a_third_run", false, false, 5, 0},
                      RandomRunCase{"with_values_other_events", true, false, 6, 0},
                      RandomRunCase{"bursts", false, true, 7, 0},
                      RandomRunCase{"bursts_other_events", false, true, 8, 0},
                      RandomRunCase{"bursts_with_values", true, true, 9, 0},
                      RandomRunCase{"bursts_with_values_other_events", true, true, 10, 0},
                      RandomRunCase{"on_a_grid_edges_and_changes_at_one_instant", true, false, 11, 625},
                      RandomRunCase{"bursts_on_a_grid_edges_of_several_lines_at_one_instant", true, true, 12, 625},
                      RandomRunCase{"bursts_on_a_grid_of_bits_shorter_than_a_unit", false, true, 13, 5}),
    [](const ::testing::TestParamInfo<RandomRunCase>& info) { return std::string(info.param.name); });

// Small runs whose files are checked by hand: what follows the header.
struct SmallRunCase {
  const char* name;
  bool values;
  std::vector<std::function<void(TwoWriters&)>> events;
  Ticks end;
  const char* body;  // the text after the header's values
};

class VcdSmallRun : public ::testing::TestWithParam<SmallRunCase> {};

TEST_P(VcdSmallRun, writes_its_changes_after_the_header) {
  const SmallRunCase& c = GetParam();
  const std::string path = simtest::temp_path("small.vcd");
  TwoWriters writers(path, c.values);
  for (const auto& event : c.events) event(writers);
  const auto [written, modelled] = writers.finish(path, c.end);
  const std::size_t header_end = written.find("$end\n", written.find("$dumpvars"));
  ASSERT_NE(header_end, std::string::npos) << written;
  EXPECT_EQ(written.substr(header_end + 5), c.body);
  EXPECT_EQ(written, modelled);
}

// Serial signals: display_tx '2', display_rx '3', console_tx '0'; plant
// lines: pump ')', level0 '!', level1 '"'; the level vector '4'.
constexpr int kDisplayTx = 4;
constexpr int kDisplayRx = 5;
constexpr int kConsoleTx = 2;
constexpr Ticks k9600 = 7500;  // a bit at 9600 baud: 1041.67 units

INSTANTIATE_TEST_SUITE_P(
    Table, VcdSmallRun,
    ::testing::Values(
        SmallRunCase{"nothing_but_the_end", false, {}, 72'000, "#10000\n"},
        SmallRunCase{"a_byte_from_time_0_keeps_its_start_edge",
                     false,
                     {[](TwoWriters& w) { w.byte(kDisplayTx, 0x00, 0, k9600); }},
                     72'000,
                     "#0\n02\n#9375\n12\n#10000\n"},
        SmallRunCase{"each_edge_of_a_byte_at_its_bit_time",
                     false,
                     {[](TwoWriters& w) { w.byte(kDisplayTx, 0x35, 720'000, k9600); }},
                     900'000,
                     "#100000\n02\n#101042\n12\n#102083\n02\n#103125\n12\n#104167\n02\n#105208\n12\n#107292\n02\n"
                     "#109375\n12\n#125000\n"},
        SmallRunCase{"bytes_on_two_lines_merged_in_time_order",
                     false,
                     {[](TwoWriters& w) { w.byte(kDisplayRx, 0xFE, 720'000 + 3 * k9600, k9600); },
                      [](TwoWriters& w) { w.byte(kDisplayTx, 0x7F, 720'000, k9600); }},
                     1'000'000,
                     "#100000\n02\n#101042\n12\n#103125\n03\n#105208\n13\n#108333\n02\n#109375\n12\n#138889\n"},
        SmallRunCase{"a_change_during_a_byte_goes_between_its_edges",
                     false,
                     {[](TwoWriters& w) { w.pin(0, 8, false); },
                      [](TwoWriters& w) { w.pin(720'000 + 2 * k9600, 8, true); },
                      [](TwoWriters& w) { w.byte(kConsoleTx, 0x0F, 720'000, 2 * k9600); }},
                     1'000'000,
                     "#100000\n00\n#102083\n1)\n10\n#110417\n00\n#118750\n10\n#138889\n"},
        SmallRunCase{"a_change_at_the_time_of_an_edge_goes_in_the_order_they_came",
                     false,
                     {[](TwoWriters& w) { w.pin(720'000 + k9600, 8, true); },
                      [](TwoWriters& w) { w.byte(kDisplayTx, 0x01, 720'000, k9600); },
                      [](TwoWriters& w) { w.pin(720'000 + 2 * k9600, 8, false); }},
                     1'000'000,
                     "#100000\n02\n#101042\n1)\n12\n#102083\n02\n0)\n#109375\n12\n#138889\n"},
        SmallRunCase{"a_late_byte_between_two_of_a_run_keeps_its_place_at_a_tie",
                     false,
                     {[](TwoWriters& w) { w.byte(kDisplayTx, 0x00, 720'000, k9600); },
                      [](TwoWriters& w) { w.byte(kDisplayRx, 0x00, 660'000, 2 * k9600); },
                      [](TwoWriters& w) { w.byte(kDisplayTx, 0x00, 720'000 + 10 * k9600, k9600); }},
                     900'000,
                     "#91667\n03\n#100000\n02\n#109375\n12\n#110417\n13\n02\n#119792\n12\n#125000\n"},
        SmallRunCase{"a_reset_is_a_comment_at_its_time_between_the_edges",
                     false,
                     {[](TwoWriters& w) { w.reset(720'000 + 3 * k9600, simchip::ResetCause::kWatchdog, 0x080004A2); },
                      [](TwoWriters& w) { w.byte(kDisplayTx, 0x01, 720'000, k9600); },
                      [](TwoWriters& w) { w.reset(1'000'000, simchip::ResetCause::kSoftware, 0x08000C10); }},
                     1'080'000,
                     "#100000\n02\n#101042\n12\n#102083\n02\n#103125\n$comment reset watchdog pc 0x080004A2 $end\n"
                     "#109375\n12\n#138889\n$comment reset software pc 0x08000C10 $end\n#150000\n"},
        SmallRunCase{"a_wire_set_to_its_own_level_writes_nothing",
                     false,
                     {[](TwoWriters& w) { w.pin(0, 8, true); }, [](TwoWriters& w) { w.pin(72'000, 8, true); },
                      [](TwoWriters& w) { w.pin(144'000, 8, false); }},
                     144'000,
                     "#20000\n0)\n"},
        SmallRunCase{"a_byte_far_out_in_time_taken_change_by_change",
                     false,
                     {[](TwoWriters& w) { w.byte(kDisplayTx, 0x80, Ticks{1} << 56, k9600); }},
                     (Ticks{1} << 56) + 720'000,
                     "#10007999171934436\n02\n#10007999171942769\n12\n#10007999172034436\n"},
        SmallRunCase{"several_level_lines_at_one_instant_give_one_vector_value",
                     true,
                     {[](TwoWriters& w) { w.pin(0, 0, true); }, [](TwoWriters& w) { w.pin(0, 1, true); },
                      [](TwoWriters& w) { w.pin(72'000, 0, false); }, [](TwoWriters& w) { w.pin(72'000, 1, false); },
                      [](TwoWriters& w) { w.pin(144'000, 1, true); }},
                     216'000,
                     "#10000\n0!\n0\"\nb0000011 4\n#20000\n1\"\nb0000001 4\n#30000\n"}),
    [](const ::testing::TestParamInfo<SmallRunCase>& info) { return std::string(info.param.name); });

TEST(VcdTrace, a_change_before_the_last_one_of_its_wire_stops_the_run) {
  const std::string path = simtest::temp_path("order.vcd");
  sim::OutputFile file(path);
  VcdTrace vcd(file);
  vcd.on_serial_byte(sim::Usart::display, true, simchip::SerialByte{0x41, 720'000, 720'000 + 10 * k9600, k9600});
  EXPECT_THROW(vcd.on_serial_byte(sim::Usart::display, true, simchip::SerialByte{0x42, 720'000 + 5 * k9600, 0, k9600}),
               std::logic_error)
      << "a byte that begins before the last one's stop bit";
  vcd.on_pin(sim::PinEvent{144'000, sim::kPlantLines[8].pin, "pump", true});
  EXPECT_THROW(vcd.on_pin(sim::PinEvent{72'000, sim::kPlantLines[8].pin, "pump", false}), std::logic_error);
  // A byte whose bit times go past what the time can hold.
  const Ticks far = (~Ticks{0} - simchip::kTicksPerUs / 2) / 10 - 3 * k9600;
  EXPECT_THROW(vcd.on_serial_byte(sim::Usart::console, true, simchip::SerialByte{0x00, far, far + 10 * k9600, k9600}),
               std::logic_error);
}

TEST(VcdTrace, a_file_that_cannot_be_written_says_so_when_closed) {
  sim::OutputFile file("/dev/full");
  {
    VcdTrace vcd(file);
    for (int i = 0; i < 20'000; ++i) {
      const Ticks start = 720'000 + static_cast<Ticks>(i) * 10 * k9600;
      vcd.on_serial_byte(sim::Usart::display, true, simchip::SerialByte{0x55, start, start + 10 * k9600, k9600});
    }
    vcd.finish(720'000 + 20'001 * 10 * k9600);
  }
  const auto& error = file.close();
  ASSERT_TRUE(error);
  EXPECT_NE(error->find("cannot write /dev/full"), std::string::npos) << *error;
}

}  // namespace

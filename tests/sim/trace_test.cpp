// The trace files themselves: the VCD's serial lines decoded by a decoder of
// their own against the JSON Lines events, and the run as a trace holds it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <cstdio>

#include <sys/stat.h>

#include "sim/scenario.h"
#include "sim/text_util.h"
#include "sim/trace.h"
#include "sim/wiring.h"
#include "tests/sim/sim_run.h"
#include "tests/support/fresh_process.h"

namespace {

// A VCD file read back: each signal's changes by its full name
// ("usart3.tx_PB10", "plant.PB6_pump").
struct Waveforms {
  std::string timescale;
  // One-bit signals, times in ns.
  std::map<std::string, std::vector<std::pair<std::uint64_t, int>>> changes;
  // Vectors ("b0101") and reals ("r1.5") as written, times in ns.
  std::map<std::string, std::vector<std::pair<std::uint64_t, std::string>>> values;
  std::uint64_t last_time_ns = 0;
};

Waveforms read_vcd(const std::string& text) {
  Waveforms w;
  std::map<std::string, std::string> name_of;
  std::vector<std::string> scopes;
  std::istringstream in(text);
  std::string word;
  std::uint64_t now = 0;
  bool definitions = true;
  while (in >> word) {
    if (definitions) {
      if (word == "$scope") {
        std::string kind, name, end;
        in >> kind >> name >> end;
        scopes.push_back(name);
      } else if (word == "$upscope") {
        in >> word;
        scopes.pop_back();
      } else if (word == "$var") {
        std::string type, size, id, name, end;
        in >> type >> size >> id >> name >> end;
        name_of[id] = scopes.back() + "." + name;
      } else if (word == "$timescale") {
        std::string a, b, end;
        in >> a >> b >> end;
        w.timescale = a + " " + b;
      } else if (word == "$enddefinitions") {
        in >> word;
        definitions = false;
      } else if (word == "$version") {
        while (in >> word && word != "$end") {
        }
      }
      continue;
    }
    if (word == "$dumpvars" || word == "$end") continue;
    if (word[0] == '#') {
      now = std::stoull(word.substr(1)) * (w.timescale == "100 ns" ? 100 : 1);
      w.last_time_ns = now;
      continue;
    }
    if (word[0] == 'b' || word[0] == 'r') {
      std::string id;
      in >> id;
      w.values[name_of.at(id)].push_back({now, word});
      continue;
    }
    const int value = word[0] - '0';
    w.changes[name_of.at(word.substr(1))].push_back({now, value});
  }
  return w;
}

struct DecodedByte {
  std::uint64_t start_ns;
  std::uint8_t value;
};

// A UART receiver of its own: idle high, a falling edge starts a byte, each
// bit read in its middle, LSB first, the stop bit must be high.
std::vector<DecodedByte> decode_uart(const std::vector<std::pair<std::uint64_t, int>>& changes, double baud) {
  const double bit_ns = 1e9 / baud;
  auto level_at = [&](double t) {
    int level = 1;
    for (const auto& [at, value] : changes) {
      if (static_cast<double>(at) > t) break;
      level = value;
    }
    return level;
  };
  std::vector<DecodedByte> out;
  double busy_until = -1;
  int previous = 1;
  for (const auto& [at, value] : changes) {
    const bool falling = previous == 1 && value == 0;
    previous = value;
    if (!falling || static_cast<double>(at) < busy_until) continue;
    const double t0 = static_cast<double>(at);
    if (level_at(t0 + 0.5 * bit_ns) != 0) continue;  // a glitch, not a start bit
    std::uint8_t byte = 0;
    for (int bit = 0; bit < 8; ++bit) byte |= static_cast<std::uint8_t>(level_at(t0 + (1.5 + bit) * bit_ns) << bit);
    EXPECT_EQ(level_at(t0 + 9.5 * bit_ns), 1) << "framing error at " << at << " ns";
    out.push_back({at, byte});
    busy_until = t0 + 9.5 * bit_ns;
  }
  return out;
}

// Cuts decoded bytes into units ending in FF FF FF.
std::vector<std::pair<std::uint64_t, std::string>> split_at_terminator(const std::vector<DecodedByte>& bytes) {
  std::vector<std::pair<std::uint64_t, std::string>> out;
  std::string current;
  std::uint64_t start = 0;
  int ffs = 0;
  for (const DecodedByte& b : bytes) {
    if (current.empty() && ffs == 0) start = b.start_ns;
    current += static_cast<char>(b.value);
    ffs = b.value == 0xFF ? ffs + 1 : 0;
    if (ffs == 3) {
      out.push_back({start, current.substr(0, current.size() - 3)});
      current.clear();
      ffs = 0;
    }
  }
  return out;
}

TEST(VcdTrace, display_port_waveforms_decode_to_the_traced_commands_and_frames) {
  EXPECT_TRUE(test::in_fresh_process([] {
    const std::string trace_path = simtest::temp_path("trace.jsonl");
    const std::string vcd_path = simtest::temp_path("trace.vcd");
    simtest::run_scenario(
        "0 plant coarse 5 l/s\n"
        "1s operator hold for 600ms\n"
        "1.2s touch startBtn\n"
        "1.5s display inject 71 81 ff ff ff\n"
        "5s end\n",
        trace_path, vcd_path);
    const auto trace = simtest::read_trace(trace_path);
    const Waveforms w = read_vcd(simtest::read_file(vcd_path));
    EXPECT_EQ(w.timescale, "100 ns");
    EXPECT_EQ(w.last_time_ns, 5'000'000'000u) << "the file lasts as long as the run";
    EXPECT_TRUE(w.values.empty()) << "vector and real only when asked for";

    // Controller to display: every command, in order, at its time.
    const auto sent = split_at_terminator(decode_uart(w.changes.at("serial.display_tx_PB10"), 9600));
    const auto cmds = simtest::commands(trace);
    ASSERT_EQ(sent.size(), cmds.size());
    ASSERT_GT(cmds.size(), 20u);
    for (std::size_t i = 0; i < cmds.size(); ++i) {
      EXPECT_EQ(sent[i].second, cmds[i].text) << i;
      EXPECT_NEAR(static_cast<double>(sent[i].first) / 1000.0, static_cast<double>(cmds[i].t_us), 1.0) << i;
    }

    // Display to controller: the frames and injected bytes, in order.
    std::string expected_rx;
    for (const auto& e : trace) {
      if (e["kind"] == "frame" || e["kind"] == "inject") expected_rx += e["hex"].get<std::string>() + " ";
    }
    std::vector<std::uint8_t> received;
    for (const DecodedByte& b : decode_uart(w.changes.at("serial.display_rx_PB11"), 9600)) received.push_back(b.value);
    EXPECT_EQ(sim::to_hex(received) + " ", expected_rx);
    EXPECT_NE(expected_rx.find("65 00 08 01 ff ff ff"), std::string::npos);

    // The console's banner at 4800 baud.
    std::string banner;
    for (const DecodedByte& b : decode_uart(w.changes.at("serial.console_tx_PA2"), 4800)) banner += static_cast<char>(b.value);
    EXPECT_EQ(banner, "Kelvora V01\r\n");
    EXPECT_EQ(w.changes.at("serial.echo_tx_PA9").size(), 1u) << "the echo port stays idle (its value at #0 only)";

    // The plant lines: the same changes as the pin events.
    for (const char* name : {"pump", "coarse", "fine", "blowout", "key", "level0"}) {
      const auto pins = simtest::pin_changes(trace, name);
      std::string full;
      for (const auto& [signal, changes] : w.changes) {
        if (signal.starts_with(std::string("plant.") + name + "_P")) full = signal;
      }
      ASSERT_FALSE(full.empty()) << name;
      const auto& wave = w.changes.at(full);
      ASSERT_EQ(wave.size(), pins.size()) << name;  // the first is the value at #0
      for (std::size_t i = 0; i < pins.size(); ++i) {
        EXPECT_EQ(wave[i].second, pins[i].value) << name << " " << i;
        EXPECT_EQ(wave[i].first / 1000, static_cast<std::uint64_t>(pins[i].t_us)) << name << " " << i;
      }
    }
  }));
}

TEST(VcdTrace, with_values_holds_the_level_the_lines_show_and_the_tank_volume) {
  EXPECT_TRUE(test::in_fresh_process([] {
    const std::string trace_path = simtest::temp_path("trace.jsonl");
    const std::string vcd_path = simtest::temp_path("values.vcd");
    simtest::run_scenario("0 plant coarse 5 l/s\n1s operator hold for 3s\n8s end\n", trace_path, vcd_path, true);
    const Waveforms w = read_vcd(simtest::read_file(vcd_path));
    EXPECT_EQ(w.last_time_ns, 8'000'000'000u);
    // The vector, at each of its changes, is the level lines read active low.
    const auto& level = w.values.at("plant.level");
    ASSERT_GT(level.size(), 10u);
    EXPECT_EQ(level.front(), (std::pair<std::uint64_t, std::string>{0, "b0000000"}));
    for (const auto& [at, bits] : level) {
      std::string from_lines;
      for (int bit = 6; bit >= 0; --bit) {
        const auto& wave = w.changes.at(fmt::format("plant.level{}_{}", bit, sim::kPlantLines[bit].pin.name()));
        int value = 1;
        for (const auto& [t, v] : wave) {
          if (t <= at) value = v;
        }
        from_lines += value == 0 ? '1' : '0';
      }
      EXPECT_EQ(bits, "b" + from_lines) << at;
    }
    // The tank: from empty, rising, to what the trace's last tank record says.
    const auto& tank = w.values.at("plant.tank_litres");
    ASSERT_GT(tank.size(), 10u);
    EXPECT_EQ(tank.front().second, "r0.000000");
    double last = 0;
    for (const auto& [at, text] : tank) {
      EXPECT_GE(std::stod(text.substr(1)), last) << at;
      last = std::stod(text.substr(1));
    }
    EXPECT_GT(last, 10.0);
  }));
}

// sigrok's UART decoder reads the display port's transmit line of the
// default run, every byte of every command in the trace, the last included.
TEST(VcdTrace, sigrok_decodes_the_display_commands_of_the_default_run) {
  const std::string trace_path = simtest::temp_path("trace.jsonl");
  const std::string vcd_path = simtest::temp_path("default.vcd");
  ASSERT_TRUE(test::in_fresh_process(
      [&] { simtest::run_scenario(sim::builtin_default_scenario_text(), trace_path, vcd_path); }));
  std::string expected;
  for (const auto& c : simtest::commands(simtest::read_trace(trace_path))) {
    std::vector<std::uint8_t> bytes;
    // The trace's text holds each byte as the character of that code point.
    const std::u8string utf8(c.text.begin(), c.text.end());
    for (std::size_t i = 0; i < utf8.size(); ++i) {
      const auto b = static_cast<std::uint8_t>(utf8[i]);
      if (b >= 0xC0 && i + 1 < utf8.size()) {
        bytes.push_back(static_cast<std::uint8_t>(((b & 0x03) << 6) | (static_cast<std::uint8_t>(utf8[++i]) & 0x3F)));
      } else {
        bytes.push_back(b);
      }
    }
    bytes.insert(bytes.end(), {0xFF, 0xFF, 0xFF});
    for (const std::uint8_t b : bytes) expected += fmt::format("{:02X}\n", b);
  }
  ASSERT_GT(expected.size(), 10'000u);
  const std::string command = "sigrok-cli -i " + vcd_path +
                              " -P uart:rx=display_tx_PB10:baudrate=9600 -A uart=rx-data 2>&1";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string decoded;
  char line[128];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::string_view l(line);
    if (l.starts_with("uart-1: ")) l.remove_prefix(8);
    decoded += l;
  }
  const int status = ::pclose(pipe);
  ASSERT_EQ(status, 0) << "sigrok-cli (tools/setup host installs it): " << decoded.substr(0, 500);
  EXPECT_TRUE(decoded == expected) << "decoded " << decoded.size() / 3 << " bytes, traced " << expected.size() / 3;
}

TEST(JsonlTrace, holds_only_the_frames_that_reached_the_chip_within_the_run) {
  EXPECT_TRUE(test::in_fresh_process([] {
    // At 300 baud each byte takes 33 ms: the 200 bytes injected at 1 s are
    // on the line until 7.7 s, long after the run's end.
    const auto trace = simtest::run_scenario_trace(
        "0 display baud 300\n1s display garbage 200\n1.5s display inject 65 00 08 01 ff ff ff\n2s end\n");
    for (const auto& e : trace) {
      if (e["kind"] == "frame" || e["kind"] == "inject") {
        EXPECT_LE(e["end_us"].get<std::int64_t>(), 2'000'000) << e.dump();
        EXPECT_NE(e.value("fault", ""), "garbage") << e.dump();
      }
    }
  }));
}

TEST(JsonlTrace, events_are_in_time_order_and_carry_their_fields) {
  EXPECT_TRUE(test::in_fresh_process([] {
    const std::string path = simtest::temp_path("trace.jsonl");
    simtest::run_scenario(simtest::read_file(SIM_SCENARIO_DIR "/hostile_display.scn"), path);
    const auto trace = simtest::read_trace(path);
    std::int64_t last = 0;
    std::map<std::string, int> kinds;
    for (const auto& e : trace) {
      ASSERT_TRUE(e.contains("t_us") && e["t_us"].is_number_integer()) << e.dump();
      EXPECT_GE(e["t_us"].get<std::int64_t>(), last) << e.dump();
      last = e["t_us"];
      const std::string kind = e["kind"];
      ++kinds[kind];
      if (kind == "cmd" || kind == "console") {
        EXPECT_TRUE(e["text"].is_string() && e["end_us"].is_number_integer());
      }
      if (kind == "frame" || kind == "inject") {
        EXPECT_TRUE(e["hex"].is_string() && e["end_us"] >= e["t_us"]);
      }
      if (kind == "tank") {
        EXPECT_TRUE(e["litres"].is_number() && e["litres"] >= 0) << e.dump();
      }
      if (kind == "expect") {
        EXPECT_TRUE(e["held"] == true && e["line"].is_number_integer()) << e.dump();
      }
      if (kind == "pin") {
        EXPECT_TRUE(e["pin"].is_string() && e["name"].is_string());
        EXPECT_TRUE(e["value"] == 0 || e["value"] == 1);
      }
    }
    EXPECT_GT(kinds["pin"], 13);
    EXPECT_GT(kinds["cmd"], 100);
    EXPECT_GT(kinds["frame"], 0);
    EXPECT_GT(kinds["inject"], 0);
    EXPECT_EQ(kinds["console"], 1);
    EXPECT_GT(kinds["tank"], 122) << "at least one a litre";
    EXPECT_EQ(kinds["expect"], 14);  // every expectation of hostile_display.scn
    ASSERT_FALSE(trace.empty());
    EXPECT_EQ(trace.front()["kind"], "run") << "the first record names the run";
    EXPECT_EQ(trace.front()["scenario"], "test.scn");
    EXPECT_FALSE(trace.front()["firmware"].get<std::string>().empty());
    EXPECT_EQ(kinds["run"], 1);
    EXPECT_EQ(kinds["action"], 19) << "every action but the expectations";
    EXPECT_EQ(kinds["fault"], 10) << "error on and off, silence on and off, garbage, noise 3 times, overlong, byte81";
  }));
}

// ---- The VCD writer on its own ----------------------------------------------------
// Events go straight to a VcdTrace, with the times a simulation would give
// it, and the file it writes is compared with what a plain model of the
// format writes for the same events.

using sim::Ticks;
using sim::VcdTrace;

constexpr int kSerialSignal0 = VcdTrace::kPlantSignals;

// Time stamps: the text of each time put, one after the other, is "#<t>\n";
// with a wire's change after it, "#<t>\n" and the change.
struct TimeTextCase {
  const char* name;
  std::vector<std::uint64_t> times;
};

class VcdTimeStamps : public ::testing::TestWithParam<TimeTextCase> {};

TEST_P(VcdTimeStamps, are_each_time_in_decimal) {
  sim::VcdTimeText text;
  std::string written;
  std::string expected;
  for (const std::uint64_t t : GetParam().times) {
    char buffer[sim::VcdTimeText::kStored + 8];
    std::fill(std::begin(buffer), std::end(buffer), 'x');
    char* const end = text.put(buffer, t);
    written.append(buffer, end);
    expected += fmt::format("#{}\n", t);
  }
  EXPECT_EQ(written, expected);
}

TEST_P(VcdTimeStamps, with_a_change_after_them_are_each_time_in_decimal) {
  sim::VcdTimeText text;
  std::string written;
  std::string expected;
  int n = 0;
  for (const std::uint64_t t : GetParam().times) {
    char buffer[sim::VcdTimeText::kStoredWithChange];
    std::fill(std::begin(buffer), std::end(buffer), 'x');
    const char level = n % 2 == 0 ? '0' : '1';
    const char code = static_cast<char>('!' + n % 19);
    const std::uint32_t change = std::uint32_t{static_cast<unsigned char>(level)} |
                                 std::uint32_t{static_cast<unsigned char>(code)} << 8 | std::uint32_t{'\n'} << 16;
    // Times on their own and with a change, by turns, share the kept text.
    char* const end = n % 3 == 2 ? text.put(buffer, t) : text.put_change(buffer, t, change);
    written.append(buffer, end);
    expected += n % 3 == 2 ? fmt::format("#{}\n", t) : fmt::format("#{}\n{}{}\n", t, level, code);
    ++n;
  }
  EXPECT_EQ(written, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, VcdTimeStamps,
    ::testing::Values(
        TimeTextCase{"from_zero_without_leading_zeros", {0, 5, 42, 999, 9'999, 10'000, 10'001, 10'010}},
        TimeTextCase{"a_step_into_the_next_ten_thousand", {19'998, 20'003, 29'999, 30'000, 39'999, 40'001}},
        TimeTextCase{"a_step_into_the_next_hundred_thousand",
                     {199'998, 200'003, 299'999, 300'000, 399'999, 400'001, 1'299'990, 1'300'000, 1'400'000}},
        TimeTextCase{"nines_carried_into_one_more_digit", {99'998, 100'002, 9'999'999, 10'000'000, 99'999'995, 100'000'003}},
        TimeTextCase{"nines_carried_in_steps_of_one_head",
                     {999'999, 1'000'000, 9'999'950, 10'000'001, 199'999'999, 200'000'000, 99'999'999'999, 100'000'000'099}},
        TimeTextCase{"the_millionth_unit", {999'999, 1'000'000, 1'000'001, 1'009'999, 1'010'000}},
        TimeTextCase{"steps_of_one_and_of_almost_two_heads", {50'000, 50'001, 50'002, 69'999, 70'000, 89'998}},
        TimeTextCase{"backwards_and_far_jumps", {50'000, 49'999, 12, 10'000'000, 10'000, 99'999'999'999, 100'000'000'000}},
        TimeTextCase{"the_same_time_again", {123'456, 123'456, 7, 7, 0, 0}},
        TimeTextCase{"times_of_a_long_run", {49'976'093'456, 49'976'094'498, 49'976'099'999, 49'976'100'000, 49'976'110'416}},
        TimeTextCase{"the_largest_times",
                     {18'446'744'073'709'551'615u, 9'223'372'036'854'779'999u, 9'223'372'036'854'780'000u,
                      9'223'372'036'854'789'999u, 9'223'372'036'854'790'001u, 9'999'999'999'999'999'999u,
                      10'000'000'000'000'000'000u, 10'000'000'000'000'009'999u, 18'446'744'073'709'550'000u, 3}},
        TimeTextCase{"steps_near_the_largest_time",
                     {18'446'744'073'709'299'999u, 18'446'744'073'709'300'000u, 18'446'744'073'709'399'999u,
                      18'446'744'073'709'400'000u, 18'446'744'073'709'499'999u, 18'446'744'073'709'500'000u,
                      18'446'744'073'709'551'615u, 99'999, 18'446'744'073'709'451'615u, 18'446'744'073'709'551'615u, 0}}),
    [](const ::testing::TestParamInfo<TimeTextCase>& info) { return std::string(info.param.name); });

TEST(VcdTimeStamps, random_walks_of_time_are_each_time_in_decimal) {
  std::mt19937_64 random(20240611);
  for (int walk = 0; walk < 20; ++walk) {
    sim::VcdTimeText text;
    std::uint64_t t = random() >> (random() % 64);
    std::string written;
    std::string expected;
    for (int i = 0; i < 5000; ++i) {
      const unsigned kind = random() % 100;
      if (kind < 80) {
        t += random() % 3000;  // the bits of bytes
      } else if (kind < 95) {
        t += random() % 30'000;  // a pause
      } else if (kind < 98) {
        t -= std::min<std::uint64_t>(t, random() % 20'000);  // earlier
      } else {
        t = random() >> (random() % 64);  // anywhere
      }
      char buffer[sim::VcdTimeText::kStored];
      written.append(buffer, text.put(buffer, t));
      expected += fmt::format("#{}\n", t);
    }
    ASSERT_EQ(written, expected) << "walk " << walk;
  }
}

// The block buffer: text put through its cursor and committed piece by
// piece reaches the file whole and in order, whatever the block size and
// wherever a block ends.
struct BlockCase {
  const char* name;
  std::size_t block;
};

class VcdBlockOutput : public ::testing::TestWithParam<BlockCase> {};

TEST_P(VcdBlockOutput, hands_the_file_every_byte_in_order) {
  const std::string path = simtest::temp_path("blocks.txt");
  std::string expected;
  {
    sim::OutputFile file(path);
    sim::BlockOutput text(file, GetParam().block);
    std::mt19937 random(7);
    for (int piece = 0; piece < 3000; ++piece) {
      // A piece of up to kRoom bytes, stored with a word of scratch past it.
      const std::size_t length = piece % 97 == 0 ? sim::BlockOutput::kRoom - 8 : random() % 40;
      char* out = text.cursor();
      for (std::size_t i = 0; i < length; ++i) out[i] = static_cast<char>('a' + (piece + i) % 26);
      std::memcpy(out + length, "~~~~~~~~", 8);
      expected.append(out, length);
      text.commit(out + length);
      if (piece % 500 == 250) {
        const std::string line = fmt::format("<a line of its own {}>\n", std::string(2000, '='));
        text.append(line);
        expected += line;
      }
      if (piece % 1000 == 999) {
        text.flush();
        ASSERT_EQ(simtest::read_file(path), expected) << "after piece " << piece;
      }
    }
    text.flush();
    ASSERT_FALSE(file.close());
  }
  EXPECT_EQ(simtest::read_file(path), expected);
}

INSTANTIATE_TEST_SUITE_P(Table, VcdBlockOutput,
                         ::testing::Values(BlockCase{"a_byte", 1}, BlockCase{"seven_bytes", 7},
                                           BlockCase{"shorter_than_the_room", 300}, BlockCase{"four_kib", 4096},
                                           BlockCase{"one_mib", std::size_t{1} << 20}),
                         [](const ::testing::TestParamInfo<BlockCase>& info) { return std::string(info.param.name); });

// A file written from its start has its blocks allocated ahead of the text;
// once it is closed it holds every byte written and no more than a few
// blocks past them (whatever the file system allocates on its own).
TEST(VcdBlockOutput, leaves_the_file_its_text_and_gives_back_the_blocks_past_it) {
  const std::string path = simtest::temp_path("allocated.txt");
  std::string expected;
  {
    sim::OutputFile file(path);
    sim::BlockOutput text(file, 4096);
    for (int line = 0; line < 60'000; ++line) {
      const std::string piece = fmt::format("#{}\n1!\n", 1'000'000 + line * 868);
      text.append(piece);
      expected += piece;
      // A batch's end: what is held goes to the file, a block or not.
      if (line % 7000 == 6999) text.drain();
    }
    text.flush();
    ASSERT_FALSE(file.close());
  }
  EXPECT_EQ(simtest::read_file(path), expected);
  struct stat status {};
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  EXPECT_EQ(static_cast<std::size_t>(status.st_size), expected.size());
  EXPECT_LE(static_cast<std::uint64_t>(status.st_blocks) * 512, expected.size() + (std::uint64_t{1} << 16));
}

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
        out += fmt::format("$comment reset {} pc 0x{:08X} $end\n", sim::reset_cause_name(static_cast<sim::ResetCause>(c.value >> 32)),
                           c.value & 0xFFFFFFFF);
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
  void reset(Ticks at, sim::ResetCause cause, std::uint32_t pc) {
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
  TwoWriters(const std::string& path, bool values, std::size_t block)
      : file(path), vcd(file, values, block), model(values) {}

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
    vcd.on_serial_byte(usart, serial % 2 == 0, sim::SerialByte{value, start, start + 10 * bit_time, bit_time});
    model.byte(serial, value, start, bit_time);
  }
  void reset(Ticks at, sim::ResetCause cause, std::uint32_t pc) {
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
// before, now and then after a gap, several lines at once.
struct RandomRunCase {
  const char* name;
  bool values;
  bool bursts;
  std::size_t block;
  std::uint64_t seed;
};

class VcdRandomRun : public ::testing::TestWithParam<RandomRunCase> {};

TEST_P(VcdRandomRun, writes_what_the_plain_model_writes) {
  const RandomRunCase& c = GetParam();
  const std::string path = simtest::temp_path("random.vcd");
  TwoWriters writers(path, c.values, c.block);
  std::mt19937_64 random(c.seed);
  // 115200, 9600, 4800 and 300 baud, and a bit shorter than a unit.
  constexpr std::array<Ticks, 5> kBitTimes = {625, 7500, 15'000, 240'000, 5};
  constexpr Ticks kLongestByte = 10 * 240'000;
  const auto any_bit_time = [&] { return kBitTimes[random() % (random() % 8 == 0 ? 5 : 2)]; };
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
      due->next = due_at + (random() % 10 == 0 ? random() % 20'000 : 0);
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
      now = std::min(now + random() % small_step, due_at);
    } else if (kind < limits[6]) {
      now = std::min(now + random() % 500'000'000, due_at);
    } else {
      now = std::min(now + random() % 100'000'000'000, due_at);
    }
  }
  const auto [written, modelled] = writers.finish(path, now + random() % 100'000);
  ASSERT_GT(written.size(), 5'000'000u) << "a run long enough for several batches of held changes";
  EXPECT_TRUE(written == modelled) << first_difference(written, modelled);
}

INSTANTIATE_TEST_SUITE_P(
    Table, VcdRandomRun,
    ::testing::Values(RandomRunCase{"lines", false, false, std::size_t{1} << 20, 1},
                      RandomRunCase{"lines_other_events", false, false, std::size_t{1} << 20, 2},
                      RandomRunCase{"with_values", true, false, std::size_t{1} << 20, 3},
                      RandomRunCase{"in_blocks_of_4093_bytes", false, false, 4093, 5},
                      RandomRunCase{"with_values_in_blocks_of_61_bytes", true, false, 61, 6},
                      RandomRunCase{"bursts", false, true, std::size_t{1} << 20, 7},
                      RandomRunCase{"bursts_other_events", false, true, std::size_t{1} << 20, 8},
                      RandomRunCase{"bursts_with_values", true, true, std::size_t{1} << 20, 9},
                      RandomRunCase{"bursts_with_values_in_blocks_of_61_bytes", true, true, 61, 10}),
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
  TwoWriters writers(path, c.values, 16);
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
                     {[](TwoWriters& w) { w.reset(720'000 + 3 * k9600, sim::ResetCause::kWatchdog, 0x080004A2); },
                      [](TwoWriters& w) { w.byte(kDisplayTx, 0x01, 720'000, k9600); },
                      [](TwoWriters& w) { w.reset(1'000'000, sim::ResetCause::kSoftware, 0x08000C10); }},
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
  vcd.on_serial_byte(sim::Usart::display, true, sim::SerialByte{0x41, 720'000, 720'000 + 10 * k9600, k9600});
  EXPECT_THROW(vcd.on_serial_byte(sim::Usart::display, true, sim::SerialByte{0x42, 720'000 + 5 * k9600, 0, k9600}),
               std::logic_error)
      << "a byte that begins before the last one's stop bit";
  vcd.on_pin(sim::PinEvent{144'000, sim::kPlantLines[8].pin, "pump", true});
  EXPECT_THROW(vcd.on_pin(sim::PinEvent{72'000, sim::kPlantLines[8].pin, "pump", false}), std::logic_error);
  // A byte whose bit times go past what the time can hold.
  const Ticks far = (~Ticks{0} - sim::kTicksPerUs / 2) / 10 - 3 * k9600;
  EXPECT_THROW(vcd.on_serial_byte(sim::Usart::console, true, sim::SerialByte{0x00, far, far + 10 * k9600, k9600}),
               std::logic_error);
}

TEST(VcdTrace, a_file_that_cannot_be_written_says_so_when_closed) {
  sim::OutputFile file("/dev/full");
  {
    VcdTrace vcd(file, false, 4096);
    for (int i = 0; i < 20'000; ++i) {
      const Ticks start = 720'000 + static_cast<Ticks>(i) * 10 * k9600;
      vcd.on_serial_byte(sim::Usart::display, true, sim::SerialByte{0x55, start, start + 10 * k9600, k9600});
    }
    vcd.finish(720'000 + 20'001 * 10 * k9600);
  }
  const auto& error = file.close();
  ASSERT_TRUE(error);
  EXPECT_NE(error->find("cannot write /dev/full"), std::string::npos) << *error;
}

}  // namespace

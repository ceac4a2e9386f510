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

}  // namespace

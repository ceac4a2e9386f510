// Expectations decided during a run: at their instant, or (waits) at the
// first instant they hold, else at their deadline or the run's end.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>

#include "platform/host/chip.h"
#include "sim/firmware_entry.h"
#include "sim/scenario.h"
#include "sim/simulation.h"
#include "sim/summary.h"
#include "tests/support/fresh_process.h"

namespace {

struct Case {
  int line;
  bool held;
  const char* message;  // a part of the message
  bool reached = true;  // false: its time came after the run's end
};

// Runs `scenario` (read as e.scn) in a fresh process up to `until`: every
// expectation is decided once, as `cases` say, and `failed` of them fail.
void expect_results(const char* scenario, std::optional<simchip::Ticks> until, std::span<const Case> cases,
                    std::size_t failed, const std::function<void(const sim::Summary&)>& more = {}) {
  EXPECT_TRUE(test::in_fresh_process([&] {
    sim::Simulation simulation(sim::Scenario::parse(scenario, "e.scn"));
    sim::Summary summary(simulation);
    simulation.add_sink(&summary);
    simulation.run(firmware_main, until);
    std::map<int, sim::ExpectationResult> by_line;
    for (const auto& r : summary.expectations()) {
      EXPECT_TRUE(by_line.emplace(r.line, r).second) << "decided twice: " << r.message;
    }
    ASSERT_EQ(by_line.size(), cases.size());
    for (const Case& c : cases) {
      const sim::ExpectationResult& r = by_line.at(c.line);
      EXPECT_EQ(r.held, c.held) << r.message;
      EXPECT_EQ(r.reached, c.reached) << r.message;
      EXPECT_NE(r.message.find(c.message), std::string::npos) << r.message << "\n  wanted: " << c.message;
      EXPECT_TRUE(r.message.starts_with("e.scn:" + std::to_string(c.line) + ": ")) << r.message;
    }
    EXPECT_EQ(summary.expectations_failed(), failed);
    if (more) more(summary);
  }));
}

// One dosing cycle (coarse valve closes near 95 l at 16.96 s), checked at 30 s.
constexpr const char* kScenario =
    "0    plant coarse 5 l/s\n"                                   // 1
    "0    plant fine 1 l/s\n"                                     // 2
    "1s   operator hold until level 122 then 1s\n"               // 3
    "2s   expect pump high\n"                                     // 4
    "+0   expect coarse low\n"                                    // 5
    "+0   expect PC13 high\n"                                     // 6
    "+0   wait tank 50..51 l within 20s\n"                        // 7
    "+0   wait coarse low within 1s\n"                            // 8
    "+0   wait display fuellstandn.txt = \"30 l\" within 10s\n"   // 9
    "3s   expect console \"Kelvora V01\\r\\n\"\n"                 // 10
    "+0   expect console \"nope\"\n"                              // 11
    "+0   expect display fuellstand.val = 0\n"                    // 12
    "+0   expect tank 0..1 l\n"                                   // 13
    "16s  wait coarse low within 2s\n"                            // 14
    "20s  wait fine low within 100s\n"                            // 15
    "40s  expect pump high\n"                                     // 16
    "60s  end\n";                                                 // 17

TEST(Expectations, are_decided_at_their_instant_or_when_they_first_hold) {
  const Case cases[] = {
      {4, true, ":4: pump high held at 2.000000s"},
      {5, false, ":5: expected coarse low, was high at 2.000000s"},
      {6, true, ":6: PC13 high held at 2.000000s"},
      {7, true, ":7: tank 50..51 l within 20.000000s held at 9.38"},  // the instant the level reaches 50 l
      {8, false, ":8: expected coarse low within 1.000000s, was high at 3.000000s"},
      {9, true, "held at 6."},
      {10, true, "held at 3.000000s"},
      {11, false, ":11: expected console \"nope\", was \"Kelvora V01\\r\\n\" at 3.000000s"},
      {12, false, ":12: expected display fuellstand.val = 0, was "},
      {13, false, ":13: expected tank 0..1 l, was 11."},
      {14, true, "held at 16.960"},
      {15, false, ":15: expected fine low within 100.000000s, was high at 30.000000s"},
      {16, false, ":16: expected pump high at 40.000000s, not reached: the run ended at 30.000000s", false},
  };
  expect_results(kScenario, 30 * simchip::kTicksPerSecond, cases, 7, [](const sim::Summary& summary) {
    EXPECT_EQ(summary.expectations_unreached(), 1u);
    EXPECT_NE(summary.text().find("expectations: 6 held, 6 failed, 1 not reached\n"), std::string::npos)
        << summary.text();
    EXPECT_NE(summary.text().find("NOT REACHED e.scn:16: "), std::string::npos) << summary.text();
  });
}

// A text in a scenario, on the console or the display may hold any byte: the
// message shows each printable, in the result, in the summary's text and JSON.
TEST(Expectations, messages_show_every_byte_printable) {
  const std::string scenario = std::string("1s expect console \"\x1b[2J\x1b[31m") + '\0' +
                               "\x9b\xc2\x9b\"\n1s expect display fuellstandn.txt = \"\x07\"\n2s end\n";
  EXPECT_TRUE(test::in_fresh_process([&] {
    sim::Simulation simulation(sim::Scenario::parse(scenario, "e.scn"));
    sim::Summary summary(simulation);
    simulation.add_sink(&summary);
    simulation.run(firmware_main, std::nullopt);
    ASSERT_EQ(summary.expectations().size(), 2u);
    EXPECT_NE(summary.expectations()[0].message.find("console \"\\x1b[2J\\x1b[31m\\0\\x9b\\u009b\", was"),
              std::string::npos)
        << summary.expectations()[0].message;
    EXPECT_NE(summary.expectations()[1].message.find("fuellstandn.txt = \"\\x07\", was"), std::string::npos)
        << summary.expectations()[1].message;
    for (const std::string& text : {summary.text(), summary.json().dump()}) {
      for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        EXPECT_TRUE(byte == '\n' || (byte >= 0x20 && byte != 0x7F && byte != 0x9B)) << static_cast<int>(byte);
      }
    }
  }));
}

// The safe state (pump and valves low) and text the console has not sent.
// At the release the firmware closes pump and valves before it opens the
// blow-out valve: for that instant everything is low.
constexpr const char* kSafeScenario =
    "1s   key press\n"                              // 1
    "1.1s expect safe\n"                            // 2
    "+0   expect console without \"Kelvora\"\n"     // 3
    "+0   expect console without \"reset:\"\n"      // 4
    "2s   key release\n"                            // 5
    "+0   wait safe within 100ms\n"                 // 6
    "2.5s expect safe\n"                            // 7
    "+0   expect lamp low\n"                        // 8
    "6s   expect safe\n"                            // 9
    "7s   end\n";                                   // 10

TEST(Expectations, safe_means_pump_and_valves_low_and_console_without_means_not_sent) {
  const Case cases[] = {
      {2, false, ":2: expected safe, was pump, coarse, fine high at 1.100000s"},
      {3, false, ":3: expected console without \"Kelvora\", was \"Kelvora V01\\r\\n\" at 1.100000s"},
      {4, true, ":4: console without \"reset:\" held at 1.100000s"},
      {6, true, ":6: safe within 0.100000s held at 2.05"},
      {7, false, ":7: expected safe, was blowout high at 2.500000s"},
      {8, true, ":8: lamp low held"},
      {9, true, ":9: safe held at 6.000000s"},
  };
  expect_results(kSafeScenario, std::nullopt, cases, 3);
}

}  // namespace

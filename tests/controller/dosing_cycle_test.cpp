// The whole firmware from power-on on the simulated chip, with the plant's
// lines set by the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "controller/main.h"
#include "platform/host/native_core.h"
#include "sim/firmware_entry.h"
#include "tests/controller/plant.h"
#include "tests/display/support/serial_capture.h"
#include "tests/support/fresh_process.h"

namespace {

using test::kSlack;
using test::kTickPeriod;
using Texts = std::vector<std::string>;

// These lists fix the exact start-up traffic. An added or dropped command shifts every index that
// the tests below work out from them.
const Texts kOpening = {"sendme", "bkcmd=2", "page 0"};
const Texts kAllOff = {"fuellstand.val=0", "fehlerInd.val=0", "leerInd.val=0",
                       "feinInd.val=0",    "grobInd.val=0",   "pumpeInd.val=0"};
// Three opening commands and six indicators make 9. The lists have to be defined above this line,
// since objects in one source file are initialised from top to bottom.
const std::size_t kStartUpCommands = kOpening.size() + kAllOff.size();
// Pump and both fill valves go off before the blow-out valve opens, so the order is part of what
// is checked.
const Texts kClose = {"pumpeInd.val=0", "grobInd.val=0", "feinInd.val=0", "leerInd.val=100"};

// A firmware run with the plant as the test sets it.
struct Station {
  Station() : capture(chip) {}

  // Times count from power-on. The scheduled actions hold a pointer to this Station, so it must
  // stay in place until the run is over.
  void press_between(simchip::Ticks from, simchip::Ticks to) {
    chip.schedule(from, [this] { test::press(chip); });
    chip.schedule(to, [this] { test::release(chip); });
  }
  void run_for(simchip::Ticks until) { simchip::run_native(chip, firmware_main, until); }

  std::vector<test::SentCommand> commands() const { return capture.commands(3); }
  Texts texts() const { return capture.command_texts(3); }
  // The commands after the start-up.
  Texts after_start_up() const {
    const Texts all = texts();
    // A run that stopped during start-up gives an empty list, so the tests fail on a size or a
    // comparison instead of reading past the end.
    return all.size() < kStartUpCommands ? Texts{} : Texts(all.begin() + kStartUpCommands, all.end());
  }

  // The chip must be declared before the capture, which is constructed from it.
  simchip::Chip chip;
  test::SerialCapture capture;
};

Texts concat(std::initializer_list<Texts> parts) {
  Texts all;
  for (const Texts& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The percentage is passed in rather than computed, so the tests do not repeat the firmware's
// scaling to 255. For 50 l it is 19.6, shown as 20.
Texts level_shown(const std::string& litres, const std::string& percent) {
  return {"fuellstandn.txt=\"" + litres + " l\"", "fuellstand.val=" + percent};
}

// An idle controller has to stay silent: the run lasts a full second, and the display traffic must
// still be only the start-up commands.
TEST(StartUp, sends_the_opening_commands_switches_everything_off_and_20_ms_later_the_banner_at_4800_baud) {
  EXPECT_TRUE(test::in_fresh_process([] {
    Station s;
    s.run_for(simchip::from_ms(1000));
    EXPECT_EQ(s.texts(), concat({kOpening, kAllOff})) << "an idle loop sent something";
    EXPECT_EQ(s.capture.text(test::kConsolePort), "Kelvora V01\r\n");
    const auto& banner = s.capture.bytes(test::kConsolePort);
    ASSERT_FALSE(banner.empty());
    EXPECT_EQ(banner[0].bit_time, simchip::kTicksPerSecond / 4800);
    const simchip::Ticks wait = banner[0].start - s.commands().back().handed_over;
    // The allowed window is one tick period wide plus slack, because a wait counted in ticks can
    // begin anywhere between two of them.
    EXPECT_GT(wait, 20 * kTickPeriod);
    EXPECT_LE(wait, 21 * kTickPeriod + kSlack);
    EXPECT_TRUE(s.capture.outputs().empty()) << "an output line went high";
  }));
}

struct FillCase {
  unsigned level;
  bool fine;
  bool coarse;
  const char* percent;
};

void PrintTo(const FillCase& c, std::ostream* os) { *os << "level " << c.level; }

class FillStep : public ::testing::TestWithParam<FillCase> {};

// Level and key are set before power-on and the key is never let go, so the fill step repeats with
// each pass. After a power-on a key already held counts at once.
TEST_P(FillStep, runs_the_pump_and_opens_the_valves_by_the_effective_level_every_pass) {
  const FillCase& c = GetParam();
  EXPECT_TRUE(test::in_fresh_process([&c] {
    Station s;
    test::set_level(s.chip, c.level);
    test::press(s.chip);
    s.run_for(simchip::from_ms(600));
    const Texts pass = concat({{"pumpeInd.val=100", c.fine ? "feinInd.val=100" : "feinInd.val=0",
                                c.coarse ? "grobInd.val=100" : "grobInd.val=0"},
                               level_shown(std::to_string(c.level), c.percent)});
    const Texts sent = s.after_start_up();
    // Both slices below need ten commands, and 600 ms has to be long enough for two passes of
    // five.
    ASSERT_GE(sent.size(), 2 * pass.size());
    EXPECT_EQ(Texts(sent.begin(), sent.begin() + 5), pass);
    EXPECT_EQ(Texts(sent.begin() + 5, sent.begin() + 10), pass) << "a held key repeats the same five commands";
    EXPECT_TRUE(s.chip.level(test::kPump));
    EXPECT_EQ(s.chip.level(test::kFineValve), c.fine);
    EXPECT_EQ(s.chip.level(test::kCoarseValve), c.coarse);
  }));
}

// Each pair sits on both sides of a threshold: the coarse valve closes at 95 and the fine valve at
// 122. 121 of 255 is 47.45 % and 122 is 47.84 %, hence 47 and 48.
INSTANTIATE_TEST_SUITE_P(Thresholds, FillStep,
                         ::testing::Values(FillCase{94, true, true, "37"}, FillCase{95, true, false, "37"},
                                           FillCase{121, true, false, "47"}, FillCase{122, false, false, "48"}));

// Index of the first command with `text` at or after `from`.
std::size_t find(const Texts& texts, const std::string& text, std::size_t from = 0) {
  return static_cast<std::size_t>(std::find(texts.begin() + static_cast<std::ptrdiff_t>(from), texts.end(), text) -
                                  texts.begin());
}

// Letting the key go starts the blow-out. As a valve was still open at 50 l, the fill counts as
// unfinished and the offset rises by 1 in each of five steps, so the shown level runs from 51 to
// 55 while the lines stay at 50.
TEST(BlowOut, after_a_fill_with_a_valve_open_counts_the_level_up_five_times_600_ms_apart) {
  EXPECT_TRUE(test::in_fresh_process([] {
    Station s;
    test::set_level(s.chip, 50);
    s.press_between(simchip::from_ms(250), simchip::from_ms(300));
    s.run_for(simchip::from_ms(5000));
    const Texts sent = s.after_start_up();
    const Texts fill = concat({{"pumpeInd.val=100", "feinInd.val=100", "grobInd.val=100"}, level_shown("50", "20")});
    EXPECT_EQ(sent, concat({fill, kClose, level_shown("51", "20"), level_shown("52", "20"), level_shown("53", "21"),
                            level_shown("54", "21"), level_shown("55", "22"), {"leerInd.val=0"}}));
    EXPECT_EQ(nachlaufOffset, 5);

    const auto commands = s.commands();
    // Each step sends two commands, the text and the bar, and its wait is measured from the
    // hand-over of the last command before it. The start is index 9 + 5 + 4 - 1 = 17, so step 0
    // begins at 18, and step 1 at 20 is timed from the bar at 19.
    std::size_t step_before = kStartUpCommands + fill.size() + kClose.size() - 1;  // leerInd.val=100
    for (int step = 0; step < 5; ++step) {
      const std::size_t text = kStartUpCommands + fill.size() + kClose.size() + 2 * step;
      const simchip::Ticks wait = commands[text].first_start - commands[step_before].handed_over;
      EXPECT_GT(wait, 600 * kTickPeriod) << "step " << step;
      EXPECT_LE(wait, 601 * kTickPeriod + kSlack) << "step " << step;
      step_before = text + 1;
    }
    EXPECT_FALSE(s.chip.level(test::kBlowOutValve));
  }));
}

// With both valves already closed the target was reached, so there is nothing to learn: one single
// wait of the same total length, no level commands, and the offset stays at 0.
TEST(BlowOut, after_a_fill_with_both_valves_closed_waits_3000_ms_without_showing_the_level) {
  EXPECT_TRUE(test::in_fresh_process([] {
    Station s;
    test::set_level(s.chip, 122);
    s.press_between(simchip::from_ms(250), simchip::from_ms(300));
    s.run_for(simchip::from_ms(5000));
    const Texts sent = s.after_start_up();
    const Texts fill = concat({{"pumpeInd.val=100", "feinInd.val=0", "grobInd.val=0"}, level_shown("122", "48")});
    EXPECT_EQ(sent, concat({fill, kClose, {"leerInd.val=0"}}));
    EXPECT_EQ(nachlaufOffset, 0);

    const auto commands = s.commands();
    const std::size_t open = kStartUpCommands + fill.size() + kClose.size() - 1;
    const simchip::Ticks wait = commands[open + 1].first_start - commands[open].handed_over;
    EXPECT_GT(wait, 3000 * kTickPeriod);
    EXPECT_LE(wait, 3001 * kTickPeriod + kSlack);
  }));
}

// The second press, from 1500 to 1600 ms, lies wholly inside the 3000 ms wait that follows the
// release at 300 ms. The key is not read during that wait, so no trace of the press is left when
// the loop goes on.
TEST(BlowOut, press_and_release_within_a_blow_out_go_unseen_so_the_release_after_it_does_nothing) {
  EXPECT_TRUE(test::in_fresh_process([] {
    Station s;
    test::set_level(s.chip, 122);
    s.press_between(simchip::from_ms(250), simchip::from_ms(300));
    s.press_between(simchip::from_ms(1500), simchip::from_ms(1600));
    s.run_for(simchip::from_ms(5000));
    const Texts sent = s.after_start_up();
    // The search starts at 1 because index 0 is the pump command of the first fill step.
    EXPECT_EQ(find(sent, "pumpeInd.val=100", 1), sent.size()) << "a second fill step ran";
    EXPECT_EQ(find(sent, "leerInd.val=100", find(sent, "leerInd.val=100") + 1), sent.size()) << "a second blow-out ran";
    EXPECT_EQ(sent.back(), "leerInd.val=0");
  }));
}

// No level line is driven, so the reading stays 0 and the effective level is the offset alone.
// Each of the first 25 cycles ends with a valve open and adds 5. The 25th starts at 120, between
// the two thresholds, and the 26th at 125, past both.
TEST(DosingCycle, after_25_after_runs_the_offset_is_125_and_no_valve_opens_again) {
  EXPECT_TRUE(test::in_fresh_process([] {
    constexpr int kCycles = 26;
    constexpr simchip::Ticks kCycle = simchip::from_ms(4000);  // longer than one fill step and its blow-out
    Station s;
    for (int i = 0; i < kCycles; ++i) {
      // A press of 50 ms is meant to give one fill step, and the size check further down confirms
      // that before the indices are used.
      const simchip::Ticks at = simchip::from_ms(250) + i * kCycle;
      s.press_between(at, at + simchip::from_ms(50));
    }
    s.run_for(simchip::from_ms(250) + kCycles * kCycle);
    EXPECT_EQ(nachlaufOffset, 125);
    const Texts sent = s.after_start_up();
    std::vector<std::size_t> fills;
    for (std::size_t i = 0; i < sent.size(); ++i) {
      if (sent[i] == "pumpeInd.val=100") fills.push_back(i);
    }
    ASSERT_EQ(fills.size(), static_cast<std::size_t>(kCycles)) << "one fill step per press";
    const std::size_t last = fills.back();
    EXPECT_EQ(Texts(sent.begin() + static_cast<std::ptrdiff_t>(fills[24]) + 1,
                    sent.begin() + static_cast<std::ptrdiff_t>(fills[24]) + 3),
              (Texts{"feinInd.val=100", "grobInd.val=0"}))
        << "the 25th fill step at an offset of 120";
    // The last cycle takes the path without counting: 125 shows as 49 %, and the blow-out valve
    // closes with no level commands in between.
    EXPECT_EQ(Texts(sent.begin() + static_cast<std::ptrdiff_t>(last), sent.end()),
              concat({{"pumpeInd.val=100", "feinInd.val=0", "grobInd.val=0"}, level_shown("125", "49"), kClose,
                      {"leerInd.val=0"}}));
  }));
}

struct OffsetCase {
  unsigned reading;
  bool fine;
};

void PrintTo(const OffsetCase& c, std::ostream* os) { *os << "reading " << c.reading; }

class AtOffset120 : public ::testing::TestWithParam<OffsetCase> {};

TEST_P(AtOffset120, the_fine_valve_opens_only_for_readings_0_and_1) {
  const OffsetCase& c = GetParam();
  EXPECT_TRUE(test::in_fresh_process([&c] {
    // Set before the firmware starts, which has to begin with this value instead of clearing it.
    // The fresh process keeps the change from reaching other tests.
    nachlaufOffset = 120;
    Station s;
    test::set_level(s.chip, c.reading);
    test::press(s.chip);
    s.run_for(simchip::from_ms(400));
    const Texts sent = s.after_start_up();
    ASSERT_GE(sent.size(), 3u);
    EXPECT_EQ(Texts(sent.begin(), sent.begin() + 3),
              (Texts{"pumpeInd.val=100", c.fine ? "feinInd.val=100" : "feinInd.val=0", "grobInd.val=0"}));
  }));
}

// Reading plus offset decides: 1 + 120 = 121 is still below 122, while 2 + 120 reaches it. The
// coarse valve stays shut throughout, as even 120 is past 95.
INSTANTIATE_TEST_SUITE_P(Readings, AtOffset120,
                         ::testing::Values(OffsetCase{0, true}, OffsetCase{1, true}, OffsetCase{2, false}));

}  // namespace

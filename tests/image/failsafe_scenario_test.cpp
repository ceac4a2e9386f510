// Faults injected into the board image from scenarios: each reaches the chip
// at its time, the places named by symbol are the image's, and the watchdog
// never fires in fault-free dosing at any frequency its oscillator may run at.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "platform/host/emulated_core.h"
#include "platform/host/firmware_image.h"
#include "sim/input_error.h"
#include "sim/scenario.h"
#include "sim/scenario_firmware.h"
#include "sim/simulation.h"
#include "sim/summary.h"
#include "sim/wiring.h"
#include "tests/sim/sim_run.h"

namespace {

const simchip::FirmwareImage& board_image() {
  static const simchip::FirmwareImage image = simchip::FirmwareImage::load_elf(BOARD_IMAGE);
  return image;
}

// What a run leaves for these tests: the plant lines' changes, the actions
// carried out, in order, and the count of resets and core faults.
class Record : public sim::EventSink {
 public:
  void on_pin(const sim::PinEvent& e) override { pins.push_back(e); }
  void on_action(const sim::ActionEvent& e) override { actions.push_back({e.at, std::string(e.text)}); }
  void on_reset(const sim::ResetEvent&) override { ++resets; }
  void on_core_fault(const sim::CoreFaultEvent&) override { ++faults; }
  struct Action {
    simchip::Ticks at;
    std::string text;  // kept: the event's view ends with the run
  };
  std::vector<sim::PinEvent> pins;  // their names are the wiring table's
  std::vector<Action> actions;
  int resets = 0;
  int faults = 0;

  // The first change of line `name` to `value` at or after `from`.
  std::optional<simchip::Ticks> first(std::string_view name, bool value, simchip::Ticks from) const {
    for (const sim::PinEvent& e : pins) {
      if (e.at >= from && e.name == name && e.value == value) return e.at;
    }
    return std::nullopt;
  }
};

struct ImageRun {
  Record record;
  std::vector<sim::ExpectationResult> expectations;
  std::string console;
};

// Runs `text` on the board image, its symbols resolved as dosing-sim does.
ImageRun run_on_image(const std::string& text) {
  sim::Scenario scenario = sim::Scenario::parse(text, "test.scn");
  sim::bind_to_firmware(scenario, BOARD_IMAGE);
  sim::Simulation simulation(std::move(scenario));
  ImageRun run;
  sim::Summary summary(simulation);
  simulation.add_sink(&run.record);
  simulation.add_sink(&summary);
  simchip::EmulatedCore core(board_image());
  simulation.run(core);
  run.expectations = summary.expectations();
  run.console = std::string(simulation.console_text());
  return run;
}

// ---- the player: an injection reaches the chip at its time -----------------------
struct TimingCase {
  const char* name;
  const char* injection;
  simchip::Ticks at;
  const char* line;   // the line that shows the fault first
  bool value;         // ... and its level then
  simchip::Ticks within;  // how soon after the injection it shows
};

void PrintTo(const TimingCase& c, std::ostream* os) { *os << c.name; }

class InjectionTiming : public ::testing::TestWithParam<TimingCase> {};

constexpr const char* kFilling =
    "# needs: image\n\n0 plant coarse 5 l/s\n0 plant fine 1 l/s\n1s key press\n";

TEST_P(InjectionTiming, reaches_the_chip_at_its_time_and_is_an_action_record) {
  const TimingCase& c = GetParam();
  const std::string text = std::string(kFilling) + sim::format_time(c.at) + " " + c.injection + "\n" +
                           sim::format_time(c.at + simchip::from_ms(1000)) + " end\n";
  const ImageRun run = run_on_image(text);
  const auto action = std::find_if(run.record.actions.begin(), run.record.actions.end(),
                                   [&](const Record::Action& a) { return a.text == c.injection; });
  ASSERT_NE(action, run.record.actions.end());
  EXPECT_EQ(action->at, c.at);
  // Nothing of the fault before its time: the pump ran up to it.
  const auto pump_off = run.record.first("pump", false, simchip::from_ms(1100));
  if (pump_off) {
    EXPECT_GE(*pump_off, c.at);
  }
  const auto shows = run.record.first(c.line, c.value, c.at);
  ASSERT_TRUE(shows.has_value()) << c.line << " never changed after the injection";
  EXPECT_LE(*shows - c.at, c.within) << sim::format_time(*shows);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, InjectionTiming,
    ::testing::Values(
        // The fault handler lights the lamp within microseconds.
        TimingCase{"jump_at_3s", "inject jump 0x60000000", simchip::from_ms(3000), "lamp", true, simchip::from_us(100)},
        TimingCase{"jump_at_5_5s", "inject jump 0x60000000", simchip::from_ms(5500), "lamp", true, simchip::from_us(100)},
        TimingCase{"flipped_pc", "inject flip reg pc 28", simchip::from_ms(4000), "lamp", true, simchip::from_us(100)},
        // A hang ends with the watchdog's reset: 360 ms at 40 kHz, less the
        // time since the last reload.
        TimingCase{"hang", "inject hang", simchip::from_ms(4000), "pump", false, simchip::from_ms(400)},
        TimingCase{"stopped_tick", "inject stop-tick", simchip::from_ms(4000), "pump", false, simchip::from_ms(400)},
        TimingCase{"stopped_display_transmitter", "inject stop-uart 3", simchip::from_ms(4000), "pump", false,
                   simchip::from_ms(400)}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- places named by symbol ---------------------------------------------------------
struct SymbolCase {
  const char* word;
  const char* symbol;  // as the image's symbol table has it
};

class InjectionSymbol : public ::testing::TestWithParam<SymbolCase> {};

TEST_P(InjectionSymbol, resolves_to_the_image_address_without_the_thumb_bit) {
  const std::string word = GetParam().word;
  sim::Scenario s = sim::Scenario::parse(
      "# needs: image\n\n1s inject hang at " + word + "\n2s inject skip at " + word + " 2\n", "s.scn");
  sim::bind_to_firmware(s, BOARD_IMAGE);
  const auto injection = [&](int i) { return std::get<sim::action::ChipInject>(s.actions[i].what).what; };
  const auto hang = std::get<sim::action::inject::HangAt>(injection(0));
  const auto skip = std::get<sim::action::inject::SkipAt>(injection(1));
  const auto address = board_image().symbol(GetParam().symbol);
  ASSERT_TRUE(address.has_value()) << GetParam().symbol;
  EXPECT_TRUE(hang.symbol.empty());
  EXPECT_EQ(hang.address, *address & ~1u);
  EXPECT_EQ(skip, (sim::action::inject::SkipAt{"", *address & ~1u, 2}));
}

INSTANTIATE_TEST_SUITE_P(Names, InjectionSymbol,
                         ::testing::Values(SymbolCase{"USART3_IRQHandler", "USART3_IRQHandler"},
                                           SymbolCase{"Nex_Event_Loop", "_Z14Nex_Event_LoopPP8NexEvent"}),
                         [](const auto& info) { return std::string(info.param.word); });

TEST(InjectionSymbol, a_symbol_the_image_lacks_is_refused_with_its_line) {
  sim::Scenario s = sim::Scenario::parse("# needs: image\n\n1s key press\n2s inject hang at no_such_place\n", "s.scn");
  try {
    sim::bind_to_firmware(s, BOARD_IMAGE);
    FAIL() << "accepted";
  } catch (const sim::InputError& e) {
    EXPECT_EQ(e.line(), 4);
    EXPECT_NE(std::string(e.what()).find("the board image has no symbol 'no_such_place'"), std::string::npos) << e.what();
  }
}

// ---- the watchdog over the hundred cycles ---------------------------------------------
// Fed every pass and on each tick of a wait, the watchdog never fires in a
// fault-free run: the fastest oscillator gives the shortest timeout (240 ms).
// The cycles' expectations, no reset or fault record and no reset line on
// the console must hold at each frequency.
class WatchdogOverHundredCycles : public ::testing::TestWithParam<const char*> {};

TEST_P(WatchdogOverHundredCycles, never_fires) {
  std::string text = simtest::read_file(std::string(SIM_SCENARIO_DIR) + "/watchdog_at_60khz.scn");
  const std::string line = "chip lsi 60kHz";
  const std::size_t at = text.find(line);
  ASSERT_NE(at, std::string::npos);
  text.replace(at, line.size(), std::string("chip lsi ") + GetParam());
  const ImageRun run = run_on_image(text);
  EXPECT_EQ(run.console.find("reset:"), std::string::npos) << run.console;
  EXPECT_EQ(run.record.resets, 0);
  EXPECT_EQ(run.record.faults, 0);
  EXPECT_GT(run.expectations.size(), 700u);
  for (const auto& e : run.expectations) EXPECT_TRUE(e.held) << e.message;
}

INSTANTIATE_TEST_SUITE_P(Frequencies, WatchdogOverHundredCycles, ::testing::Values("30kHz", "40kHz", "60kHz"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace

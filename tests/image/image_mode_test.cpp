// The board image on the emulated core against the same chip models, plant
// and display as the host build of the firmware.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <optional>
#include <fstream>
#include <regex>
#include <sstream>

#include "platform/host/chip.h"
#include "platform/host/emulated_core.h"
#include "platform/host/firmware_image.h"
#include "platform/host/native_core.h"
#include "platform/registers.h"
#include "sim/firmware_entry.h"
#include "sim/image_probe.h"
#include "sim/scenario.h"
#include "sim/simulation.h"
#include "sim/summary.h"
#include "sim/trace.h"
#include "tests/sim/sim_run.h"
#include "tests/support/fresh_process.h"

namespace {

using simtest::Json;

const simchip::FirmwareImage& board_image() {
  static const simchip::FirmwareImage image = [] {
    if (!std::filesystem::exists(BOARD_IMAGE)) {
      throw std::runtime_error(std::string("the board image ") + BOARD_IMAGE +
                               " is missing: build it with cmake --preset stm32f103rb && cmake --build --preset stm32f103rb");
    }
    return simchip::FirmwareImage::load_elf(BOARD_IMAGE);
  }();
  return image;
}

std::string scenario_text(const std::string& name) {
  return simtest::read_file(std::string(SIM_SCENARIO_DIR) + "/" + name);
}

// What a run leaves for comparison: the summary's cycles and the trace.
struct CycleFigures {
  double coarse_closed;  // litres in the tank when the coarse valve closed, -1: never
  double fine_closed;
  int blowouts;
  int afterrun_steps;
};

struct ModeRun {
  std::vector<CycleFigures> cycles;
  double litres = 0;
  std::vector<Json> trace;
};

// Runs a scenario natively (in a forked child) or on the board image and
// reads its trace back.
ModeRun run(const std::string& text, bool image) {
  const std::string trace_path = simtest::temp_path(image ? "image.jsonl" : "native.jsonl");
  const std::string summary_path = trace_path + ".summary";
  // The figures go through a file: a native run happens in a forked child.
  auto body = [&](simchip::CpuCore* core) {
    simtest::run_scenario(text, trace_path, "", false, core, [&](const sim::Summary& summary) {
      std::ofstream out(summary_path);
      out << sim::to_litres(summary.delivered()) << "\n";
      for (const sim::CycleRecord& c : summary.cycles()) {
        auto level = [](const std::optional<sim::ValveClosing>& v) { return v ? sim::to_litres(v->level) : -1.0; };
        out << level(c.coarse_closed) << " " << level(c.fine_closed) << " " << (c.blowout_start ? 1 : 0) << " "
            << c.afterrun_steps << "\n";
      }
    });
  };
  if (image) {
    simchip::EmulatedCore core(board_image());
    body(&core);
  } else {
    EXPECT_TRUE(test::in_fresh_process([&] { body(nullptr); }));
  }
  ModeRun result;
  std::ifstream in(summary_path);
  in >> result.litres;
  double coarse = 0, fine = 0;
  int blowout = 0, afterrun = 0;
  while (in >> coarse >> fine >> blowout >> afterrun) result.cycles.push_back({coarse, fine, blowout, afterrun});
  result.trace = simtest::read_trace(trace_path);
  return result;
}

// The commands and plant line changes of a trace, in order.
std::vector<std::pair<std::int64_t, std::string>> events(const std::vector<Json>& trace) {
  std::vector<std::pair<std::int64_t, std::string>> out;
  for (const Json& e : trace) {
    if (e["kind"] == "cmd") out.emplace_back(e["t_us"], "cmd " + e["text"].get<std::string>());
    if (e["kind"] == "pin") out.emplace_back(e["t_us"], "pin " + e["name"].get<std::string>() + " " + e["value"].dump());
  }
  return out;
}

class EveryExampleScenario : public ::testing::TestWithParam<std::string> {};

TEST_P(EveryExampleScenario, doses_alike_natively_and_as_the_board_image) {
  const std::string text = scenario_text(GetParam());
  const ModeRun native = run(text, false);
  const ModeRun image = run(text, true);
  EXPECT_NEAR(native.litres, image.litres, 1.0);
  ASSERT_EQ(native.cycles.size(), image.cycles.size());
  for (std::size_t i = 0; i < native.cycles.size(); ++i) {
    SCOPED_TRACE("cycle " + std::to_string(i + 1));
    const CycleFigures& n = native.cycles[i];
    const CycleFigures& m = image.cycles[i];
    EXPECT_NEAR(n.coarse_closed, m.coarse_closed, 1.0);
    EXPECT_NEAR(n.fine_closed, m.fine_closed, 1.0);
    EXPECT_EQ(n.blowouts, m.blowouts);
    EXPECT_EQ(n.afterrun_steps, m.afterrun_steps);
  }
}

// With the level moved per fill pass, both runs see the same plant whatever
// their timing, so they send the same commands and drive the same lines in
// the same order. Each pass waits for whole ticks, so a pass whose code time
// crosses one more tick boundary in one mode than in the other shifts every
// later event by a whole tick: at the 72 MHz clock the native cost model keeps
// that from happening in these runs (all within 1 ms); on the internal 8 MHz
// clock (crystal failure) the firmware's code is nine times slower and the
// passes drift apart by whole ticks, and over the hundred cycles the idle
// loop's phase shifts by two ticks, so a key press lands one 6 ms idle pass
// earlier or later. The bounds say how far each may drift.
struct PerPassCase {
  const char* scenario;
  std::int64_t bound_us;
};

void PrintTo(const PerPassCase& c, std::ostream* os) { *os << c.scenario << " within " << c.bound_us << " us"; }

class PerPassScenario : public ::testing::TestWithParam<PerPassCase> {};

TEST_P(PerPassScenario, with_the_plant_moved_per_pass_runs_event_for_event_alike) {
  const std::string text = "0 plant per-pass on\n" + scenario_text(GetParam().scenario);
  const auto native = events(run(text, false).trace);
  const auto image = events(run(text, true).trace);
  ASSERT_EQ(native.size(), image.size());
  for (std::size_t i = 0; i < native.size(); ++i) {
    ASSERT_EQ(native[i].second, image[i].second) << "event " << i << " at " << native[i].first << " us";
    ASSERT_NEAR(native[i].first, image[i].first, GetParam().bound_us) << native[i].second;
  }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, PerPassScenario,
                         ::testing::Values(PerPassCase{"dosing_cycle.scn", 1000}, PerPassCase{"repeated_cycles.scn", 1000},
                                           PerPassCase{"early_release.scn", 1000}, PerPassCase{"hostile_display.scn", 1000},
                                           PerPassCase{"crystal_failure.scn", 10'000},
                                           PerPassCase{"hundred_cycles.scn", 6'000}),
                         [](const auto& info) {
                           const std::string name = info.param.scenario;
                           return name.substr(0, name.find('.'));
                         });

INSTANTIATE_TEST_SUITE_P(Scenarios, EveryExampleScenario,
                         ::testing::Values("dosing_cycle.scn", "repeated_cycles.scn", "early_release.scn",
                                           "hostile_display.scn", "crystal_failure.scn", "hundred_cycles.scn"),
                         [](const auto& info) { return info.param.substr(0, info.param.find('.')); });

// ---- measurements -------------------------------------------------------------------
// A figure the board's build report prints, by a pattern with one number.
std::uint64_t reported(const std::regex& pattern) {
  std::ifstream in(BOARD_REPORT);
  if (!in) throw std::runtime_error(std::string("the board image's build report ") + BOARD_REPORT + " is missing");
  std::string line;
  std::smatch match;
  while (std::getline(in, line)) {
    if (std::regex_search(line, match, pattern)) return std::stoull(match[1]);
  }
  throw std::runtime_error(std::string("the build report ") + BOARD_REPORT + " does not have the figure sought");
}

TEST(ImageMeasurements, hostile_display_stays_within_the_static_stack_bound_and_handler_counts) {
  simchip::EmulatedCore core(board_image());
  sim::Simulation simulation(sim::Scenario::parse(scenario_text("hostile_display.scn"), "hostile_display.scn"));
  sim::ImageProbe probe(core);
  simulation.add_sink(&probe);
  simulation.run(core);
  const simchip::ImageMeasurements m = probe.measurements();
  const std::uint64_t stack_bound = reported(std::regex(R"(deepest nesting\s+(\d+) B)"));
  const std::uint64_t receive_bound = reported(std::regex(R"(USART3_IRQHandler: at most (\d+) instructions)"));
  const std::uint64_t tick_bound = reported(std::regex(R"(SysTick_Handler: at most (\d+) instructions)"));
  EXPECT_GT(m.stack_bytes, 0u);
  EXPECT_LE(m.stack_bytes, stack_bound);
  EXPECT_GT(probe.receive().instructions, 0u);
  EXPECT_LE(probe.receive().instructions, receive_bound);
  EXPECT_GT(probe.tick().instructions, 0u);
  EXPECT_LE(probe.tick().instructions, tick_bound);
  ASSERT_TRUE(probe.fill_pass().has_value());
  EXPECT_GT(probe.fill_pass()->code, 0u);
  EXPECT_GT(probe.fill_pass()->wire, probe.fill_pass()->code);
}

// The native core charges the board image's reset code by a formula in the
// sizes of its static data: the sizes it is given must be the image's, and
// the formula must give what the reset code takes on the emulated core.
TEST(ImageStartUp, native_core_charges_what_the_image_reset_code_takes) {
  const simchip::FirmwareImage& image = board_image();
  const auto symbol = [&](const char* name) {
    const auto value = image.symbol(name);
    EXPECT_TRUE(value.has_value()) << name;
    return value.value_or(0);
  };
  const simchip::StaticDataSizes sizes{symbol("_edata") - symbol("_sdata"), symbol("_ebss") - symbol("_sbss")};
  EXPECT_EQ(sizes, simchip::kBoardImageStaticData) << "the image's static data is " << sizes.data_bytes << " B + "
                                               << sizes.bss_bytes << " B: update kBoardImageStaticData";
  simchip::EmulatedCore core(image);
  simchip::Chip chip;
  chip.run(core, simchip::from_ms(1));
  EXPECT_EQ(core.measurements().startup_cycles, simchip::NativeCore::reset_code_cycles(sizes));
}

// The per-instruction hook sees every instruction but those of an IT block
// whose condition fails (counted from the IT); the block-wise count must come
// to the same at every stop of the emulator, in handlers and out.
TEST(ImageCycleModel, counts_blocks_exactly_as_many_instructions_as_ran) {
  simchip::EmulatedCore core(board_image(), simchip::EmulatedCore::Options{.check_instruction_count = true});
  sim::Simulation simulation(sim::Scenario::parse(scenario_text("hostile_display.scn"), "hostile_display.scn"));
  // Each stop of the emulator compares both counts and faults on a difference.
  EXPECT_NO_THROW(simulation.run(core, simchip::from_ms(20'000)));
}

// ---- the exception model ------------------------------------------------------------
// fixtures/exceptions.s: the thread pends the receive interrupt with its stack
// 4 bytes off an 8-byte boundary; the receive handler pends the tick, which
// must wait and then be tail-chained; the tick handler pends the receive
// interrupt, which must pre-empt it. The handlers log {step, SP, LR, stacked
// xPSR}; the thread stores what it gets back after the return.
struct LogStep {
  std::uint32_t step, sp, lr, stacked_xpsr;
};

class ExceptionFixture : public ::testing::Test {
 protected:
  static constexpr std::uint32_t kResults = 0x20000000, kLog = 0x20000040;
  void SetUp() override {
    core_.emplace(simchip::FirmwareImage::load_elf(EXCEPTION_FIXTURE));
    simchip::Chip chip;
    chip.run(*core_, simchip::from_ms(1));
  }
  std::uint32_t word(std::uint32_t address) const { return core_->peek32(address); }
  LogStep step(int n) const {
    const std::uint32_t at = kLog + 16 * static_cast<std::uint32_t>(n);
    return {word(at), word(at + 4), word(at + 8), word(at + 12)};
  }
  std::optional<simchip::EmulatedCore> core_;
};

constexpr std::uint32_t kThreadSp = 0x20004FFC;            // 4 bytes off an 8-byte boundary
constexpr std::uint32_t kFirstFrame = 0x20004FD8;          // 32 bytes below, moved down to align
constexpr std::uint32_t kNestedFrame = kFirstFrame - 32;  // already aligned
constexpr std::uint32_t kRealigned = 1u << 9;

TEST_F(ExceptionFixture, takes_tail_chains_and_nests_the_handlers_in_priority_order) {
  // receive entry, receive after pending the tick (not taken), the tick
  // tail-chained into the same frame, the receive interrupt pre-empting it,
  // the tick going on after that.
  const std::uint32_t steps[] = {2, 3, 1, 2, 4};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(step(i).step, steps[i]) << "step " << i;
  EXPECT_EQ(word(kLog + 16 * 5), 0xC5C5C5C5u) << "no step after the fifth";
  EXPECT_EQ(step(0).lr, 0xFFFFFFF9u);
  EXPECT_EQ(step(2).sp, step(0).sp) << "tail-chaining neither unstacks nor stacks again";
  EXPECT_EQ(step(2).lr, 0xFFFFFFF9u);
  EXPECT_EQ(step(3).lr, 0xFFFFFFF1u) << "the pre-empting handler returns to a handler";
  EXPECT_EQ(step(3).sp, kNestedFrame);
  EXPECT_EQ(step(3).stacked_xpsr & 0x1FF, 15u) << "the frame holds the pre-empted exception's number";
}

TEST_F(ExceptionFixture, aligns_the_frame_to_8_bytes_on_entry_and_undoes_it_on_return) {
  EXPECT_EQ(step(0).sp, kFirstFrame);
  EXPECT_NE(step(0).stacked_xpsr & kRealigned, 0u);
  EXPECT_EQ(step(3).stacked_xpsr & kRealigned, 0u);
  EXPECT_EQ(word(kResults + 28), kThreadSp);
}

TEST_F(ExceptionFixture, return_unstacks_r0_to_r3_r12_lr_and_the_flags) {
  const std::uint32_t expected[] = {0x10101010, 0x11111111, 0x12121212, 0x13131313, 0x1C1C1C1C, 0x1E1E1E1E};
  for (std::uint32_t i = 0; i < 6; ++i) EXPECT_EQ(word(kResults + 4 * i), expected[i]) << "register " << i;
  EXPECT_EQ(word(kResults + 24) & 0xF8000000, 0xB0000000u) << "N, C, V set, Z clear";
}

// ---- faults -----------------------------------------------------------------------------
// A tiny image: the vector table (stack top, reset entry) and Thumb code after it.
simchip::FirmwareImage tiny_image(std::vector<std::uint16_t> code) {
  std::vector<std::uint8_t> bytes = {0x00, 0x50, 0x00, 0x20, 0x09, 0x00, 0x00, 0x08};
  for (std::uint16_t h : code) {
    bytes.push_back(static_cast<std::uint8_t>(h));
    bytes.push_back(static_cast<std::uint8_t>(h >> 8));
  }
  return simchip::FirmwareImage{"tiny", {simchip::ImageSegment{FLASH_BASE, bytes}}, {}};
}

struct FaultCase {
  const char* name;
  std::vector<std::uint16_t> code;
  std::vector<std::string> message_parts;
};

class ImageFault : public ::testing::TestWithParam<FaultCase> {};

// With stop-on-fault the first fault ends the run; an access no model claims
// ends it in any case (the simulation lacks that hardware).
TEST_P(ImageFault, stops_the_run_with_the_address_the_pc_and_the_instruction) {
  simchip::EmulatedCore core(tiny_image(GetParam().code));
  simchip::Chip chip;
  chip.set_stop_on_fault(true);
  try {
    chip.run(core, simchip::from_ms(10));
    FAIL() << "the run did not stop";
  } catch (const simchip::BusFault& fault) {
    for (const std::string& part : GetParam().message_parts) EXPECT_NE(std::string(fault.what()).find(part), std::string::npos) << fault.what();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ImageFault,
    ::testing::Values(
        // ldr r0, =0x40007000; ldr r1, [r0]: no model there
        FaultCase{"unclaimed_peripheral", {0x4801, 0x6801, 0xE7FE, 0x0000, 0x7000, 0x4000},
                  {"0x40007000", "PC 0x0800000A", "instruction 0x6801"}},
        // ldr r0, =0x08000000; str r0, [r0]: flash is not written by stores
        FaultCase{"store_to_flash", {0x4801, 0x6000, 0xE7FE, 0x0000, 0x0000, 0x0800}, {"HardFault", "0x08000000", "read-only", "PC 0x0800000A"}},
        // ldr r0, =0x30000000; ldr r1, [r0]: no memory there
        FaultCase{"unmapped_memory", {0x4801, 0x6801, 0xE7FE, 0x0000, 0x0000, 0x3000}, {"HardFault", "0x30000000", "PC 0x0800000A"}},
        // udf #0
        FaultCase{"undefined_instruction", {0xDE00}, {"HardFault", "undefined instruction", "PC 0x08000008"}},
        // ldr r0, =0x40000001; bx r0: code fetched from a peripheral
        FaultCase{"fetch_from_a_peripheral", {0x4801, 0x4700, 0xE7FE, 0x0000, 0x0001, 0x4000},
                  {"instruction fetch at 0x40000000"}},
        // ldr r0, =0xE000E001; bx r0: code fetched from the system space
        FaultCase{"fetch_from_the_system_space", {0x4801, 0x4700, 0xE7FE, 0x0000, 0xE001, 0xE000},
                  {"instruction fetch at 0xE000E000"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A branch to itself is an idle loop, not a fault: only an event could end
// it, so the run goes on to its end, time passing at once.
TEST(ImageIdle, a_branch_to_itself_waits_until_the_run_ends) {
  simchip::EmulatedCore core(tiny_image({0xE7FE}));
  simchip::Chip chip;
  chip.run(core, simchip::from_ms(10));
  EXPECT_EQ(chip.now(), simchip::from_ms(10));
  EXPECT_LT(core.measurements().instructions, 10u);
}

// Records the resets the chip reports.
struct ResetLog : simchip::ChipObserver {
  struct Entry {
    simchip::ResetCause cause;
    std::uint32_t pc;
    simchip::Ticks at;
  };
  std::vector<Entry> resets;
  void on_reset(simchip::ResetCause cause, std::uint32_t pc, simchip::Ticks at) override { resets.push_back({cause, pc, at}); }
};

// ---- the core's own faults -------------------------------------------------------------
struct FaultLog : simchip::ChipObserver {
  std::vector<simchip::FaultReport> faults;
  void on_fault(const simchip::FaultReport& fault, simchip::Ticks) override { faults.push_back(fault); }
};

// Runs `image` on a chip of its own until `until` (faults do not end the
// run): the faults the core reported.
std::vector<simchip::FaultReport> faults_of(const simchip::FirmwareImage& image, simchip::Ticks until) {
  simchip::EmulatedCore core(image);
  simchip::Chip chip;
  FaultLog log;
  chip.add_observer(&log);
  chip.run(core, until);
  EXPECT_EQ(chip.now(), until);
  return log.faults;
}

// fixtures/faults.s: each fault its handler logs as {IPSR, CFSR, HFSR,
// stacked PC} and returns past; the thread stores what it saw between them.
class CoreFaultFixture : public ::testing::Test {
 protected:
  static constexpr std::uint32_t kResults = 0x20000000, kLog = 0x20000040;
  void SetUp() override {
    chip_.add_observer(&log_);
    chip_.run(core_, simchip::from_ms(10));
  }
  std::uint32_t word(std::uint32_t address) const { return core_.peek32(address); }
  std::uint32_t symbol(const char* name) const { return image_.symbol(name).value_or(0); }
  const simchip::FirmwareImage image_ = simchip::FirmwareImage::load_elf(FAULT_FIXTURE);
  simchip::EmulatedCore core_{image_};
  simchip::Chip chip_;
  FaultLog log_;
};

TEST_F(CoreFaultFixture, takes_each_fault_in_its_handler_or_escalated_to_hardfault) {
  const struct {
    const char* step;
    std::uint32_t exception, cfsr, hfsr;
    const char* pc;  // the symbol of the faulting instruction; null: the empty vector (0)
    const char* reported;
  } cases[] = {
      {"undefined, UsageFault disabled", HARDFAULT_EXCEPTION, SCB_CFSR_UNDEFINSTR, SCB_HFSR_FORCED, "udf_escalated", "HardFault"},
      {"undefined, UsageFault enabled", USAGEFAULT_EXCEPTION, SCB_CFSR_UNDEFINSTR, 0, "udf_usage", "UsageFault"},
      {"divide by zero, DIV_0_TRP", USAGEFAULT_EXCEPTION, SCB_CFSR_DIVBYZERO, 0, "divide_by_zero", "UsageFault"},
      {"unaligned load, UNALIGN_TRP", USAGEFAULT_EXCEPTION, SCB_CFSR_UNALIGNED, 0, "unaligned_load", "UsageFault"},
      {"empty vector", HARDFAULT_EXCEPTION, SCB_CFSR_INVSTATE, SCB_HFSR_FORCED, nullptr, "HardFault"},
  };
  ASSERT_EQ(log_.faults.size(), std::size(cases));
  for (std::uint32_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.step);
    const std::uint32_t at = kLog + 16 * i;
    const std::uint32_t pc = c.pc != nullptr ? symbol(c.pc) : 0;
    EXPECT_EQ(word(at), c.exception);
    EXPECT_EQ(word(at + 4), c.cfsr);
    EXPECT_EQ(word(at + 8), c.hfsr);
    EXPECT_EQ(word(at + 12), pc);
    EXPECT_EQ(log_.faults[i].exception, c.reported);
    EXPECT_EQ(log_.faults[i].pc, pc);
    EXPECT_EQ(log_.faults[i].cfsr, c.cfsr);
    EXPECT_FALSE(log_.faults[i].locked_up);
  }
  EXPECT_EQ(word(kLog + 16 * std::size(cases)), 0xC5C5C5C5u) << "no fault after the empty vector";
}

TEST_F(CoreFaultFixture, without_the_traps_divides_by_zero_to_0_and_loads_unaligned_words) {
  EXPECT_EQ(word(kResults), 0u);
  EXPECT_EQ(word(kResults + 4), 5u) << "the trapped divide did not run";
  EXPECT_EQ(word(kResults + 8), 0x55443322u);
}

TEST_F(CoreFaultFixture, cpsid_holds_an_interrupt_back_until_cpsie_and_wfi_sleeps_until_the_tick) {
  EXPECT_EQ(word(kResults + 12), 0u) << "taken while masked";
  EXPECT_EQ(word(kResults + 16), 1u) << "taken right after cpsie i";
  EXPECT_EQ(word(kResults + 20), 1u) << "woken by the tick";
  EXPECT_EQ(chip_.now(), simchip::from_ms(10));
  EXPECT_LT(core_.measurements().instructions, 1000u) << "time passed asleep, not in instructions";
}

// An image with a vector table of its own: SP, the reset entry at 0x100,
// HardFault's handler (a branch to itself) at 0x120; every other slot empty.
simchip::FirmwareImage image_with_empty_vectors(const std::vector<std::uint16_t>& code) {
  std::vector<std::uint8_t> bytes(0x122, 0);
  const auto put_word = [&](std::size_t at, std::uint32_t word) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(word >> (8 * i));
  };
  put_word(0, 0x20005000);
  put_word(4, FLASH_BASE + 0x101);
  put_word(4 * HARDFAULT_EXCEPTION, FLASH_BASE + 0x121);
  for (std::size_t i = 0; i < code.size(); ++i) {
    bytes[0x100 + 2 * i] = static_cast<std::uint8_t>(code[i]);
    bytes[0x101 + 2 * i] = static_cast<std::uint8_t>(code[i] >> 8);
  }
  bytes[0x120] = 0xFE;  // b .
  bytes[0x121] = 0xE7;
  return simchip::FirmwareImage{"empty vectors", {simchip::ImageSegment{FLASH_BASE, bytes}}, {}};
}

// A pended exception whose vector is empty (no Thumb bit) is taken and faults
// at once with INVSTATE, escalated to HardFault, its PC the vector's (0).
TEST(CoreFaults, an_exception_with_an_empty_vector_faults_with_invstate) {
  const struct {
    const char* name;
    std::uint32_t first, first_value, second, second_value;  // the two stores that pend it
  } cases[] = {
      {"PendSV", SCB_ICSR, SCB_ICSR_PENDSVSET, SCB_ICSR, SCB_ICSR_PENDSVSET},
      {"IRQ 40", NVIC_ISER_BASE + 4, 1u << 8, NVIC_ISPR_BASE + 4, 1u << 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // ldr r0, =first; ldr r1, =first_value; str r1, [r0]; ldr r0, =second;
    // ldr r1, =second_value; str r1, [r0]; b .
    const auto lo = [](std::uint32_t w) { return static_cast<std::uint16_t>(w); };
    const auto hi = [](std::uint32_t w) { return static_cast<std::uint16_t>(w >> 16); };
    const auto faults = faults_of(
        image_with_empty_vectors({0x4803, 0x4904, 0x6001, 0x4804, 0x4904, 0x6001, 0xE7FE, 0xBF00, lo(c.first),
                                  hi(c.first), lo(c.first_value), hi(c.first_value), lo(c.second), hi(c.second),
                                  lo(c.second_value), hi(c.second_value)}),
        simchip::from_ms(1));
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_EQ(faults[0].exception, "HardFault");
    EXPECT_EQ(faults[0].pc, 0u);
    EXPECT_EQ(faults[0].cfsr, SCB_CFSR_INVSTATE);
    EXPECT_EQ(faults[0].hfsr, SCB_HFSR_FORCED);
  }
}

// fixtures/lockup.s: a fault in the HardFault handler locks the core up; the
// watchdog it started (1 ms at 40 kHz) resets the chip, which boots again
// with IWDGRSTF set.
TEST(CoreLockup, lasts_until_the_watchdog_resets_the_chip) {
  const simchip::FirmwareImage image = simchip::FirmwareImage::load_elf(LOCKUP_FIXTURE);
  simchip::EmulatedCore core(image);
  simchip::Chip chip;
  FaultLog faults;
  ResetLog resets;
  chip.add_observer(&faults);
  chip.add_observer(&resets);
  chip.run(core, simchip::from_ms(5));
  ASSERT_EQ(faults.faults.size(), 2u);
  EXPECT_EQ(faults.faults[0].exception, "HardFault");
  EXPECT_EQ(faults.faults[0].pc, image.symbol("first_fault").value_or(0));
  EXPECT_NE(faults.faults[0].hfsr & SCB_HFSR_FORCED, 0u);
  EXPECT_FALSE(faults.faults[0].locked_up);
  EXPECT_EQ(faults.faults[1].pc, image.symbol("hard_fault").value_or(0) & ~1u);
  EXPECT_TRUE(faults.faults[1].locked_up);
  ASSERT_EQ(resets.resets.size(), 1u);
  EXPECT_EQ(resets.resets[0].cause, simchip::ResetCause::kWatchdog);
  EXPECT_GE(resets.resets[0].at, simchip::from_ms(1));
  EXPECT_LT(resets.resets[0].at, simchip::from_us(1200));
  EXPECT_NE(core.peek32(0x20000000) & RCC_CSR_IWDGRSTF, 0u) << "the second boot saw the watchdog's flag";
}

// Stacking below the start of SRAM fails (STKERR); where the frame was for
// HardFault itself the core locks up instead of entering it.
TEST(CoreLockup, comes_of_a_hardfault_that_cannot_stack_its_frame) {
  // ldr r0, =0x20000010; mov sp, r0; udf #0
  const auto faults = faults_of(tiny_image({0x4801, 0x4685, 0xDE00, 0xE7FE, 0x0010, 0x2000}), simchip::from_ms(1));
  ASSERT_EQ(faults.size(), 2u);
  EXPECT_EQ(faults[0].exception, "HardFault");
  EXPECT_EQ(faults[0].cfsr, SCB_CFSR_UNDEFINSTR);
  EXPECT_FALSE(faults[0].locked_up);
  EXPECT_EQ(faults[1].cfsr, SCB_CFSR_UNDEFINSTR | SCB_CFSR_STKERR);
  EXPECT_TRUE(faults[1].locked_up);
}

// A fault in the board image: the core takes it as the chip would (a fetch
// from nothing, IBUSERR, escalated to HardFault), the firmware's safe-state
// handler records it and asks for a system reset, and the firmware starts
// again and names the fault on the console.
TEST(ImageFaultHandler, records_the_fault_resets_the_chip_and_names_it_on_the_console) {
  struct Log : FaultLog {
    std::vector<simchip::ResetCause> resets;
    std::string console;
    void on_reset(simchip::ResetCause cause, std::uint32_t, simchip::Ticks) override { resets.push_back(cause); }
    void on_serial_tx(int usart, const simchip::SerialByte& byte) override {
      if (usart == 2) console += static_cast<char>(byte.value);
    }
  } log;
  simchip::EmulatedCore core(board_image());
  simchip::Chip chip;
  chip.add_observer(&log);
  chip.schedule(simchip::from_ms(1500), [&] { chip.inject_jump(0x30000000); });
  chip.run(core, simchip::from_ms(3000));
  ASSERT_EQ(log.faults.size(), 1u);
  EXPECT_EQ(log.faults[0].exception, "HardFault");
  EXPECT_EQ(log.faults[0].pc, 0x30000000u);
  EXPECT_EQ(log.faults[0].cfsr, SCB_CFSR_IBUSERR);
  EXPECT_EQ(log.faults[0].hfsr, SCB_HFSR_FORCED);
  EXPECT_EQ(log.resets, std::vector<simchip::ResetCause>{simchip::ResetCause::kSoftware});
  EXPECT_NE(log.console.find("reset: fault HardFault PC=0x30000000 CFSR=0x00000100 HFSR=0x40000000"), std::string::npos)
      << log.console;
}

// The board image starts its watchdog (/8, reload 0x707: 360 ms at 40 kHz):
// a hang ends in a watchdog reset that long after the last reload; the
// firmware then starts again, reads IWDGRSTF and clears it. At another LSI
// frequency the timeout scales with it.
TEST(ImageWatchdog, a_hang_resets_the_chip_after_the_watchdog_timeout_and_the_firmware_starts_again) {
  const struct {
    std::uint32_t lsi_hz;
    simchip::Ticks timeout;
  } cases[] = {{40'000, simchip::from_ms(360)}, {30'000, simchip::from_ms(480)}, {60'000, simchip::from_ms(240)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lsi_hz);
    simchip::EmulatedCore core(board_image());
    simchip::Chip chip(simchip::ChipConfig{.lsi_hz = c.lsi_hz});
    ResetLog log;
    chip.add_observer(&log);
    const simchip::Ticks hang = simchip::from_ms(1500);
    chip.schedule(hang, [&] { chip.inject_hang(); });
    chip.run(core, hang + 2 * c.timeout);
    ASSERT_EQ(log.resets.size(), 1u);
    EXPECT_EQ(log.resets[0].cause, simchip::ResetCause::kWatchdog);
    // The last reload came at most one main-loop pass (a few ms) before the hang.
    EXPECT_LE(log.resets[0].at, hang + c.timeout);
    EXPECT_GT(log.resets[0].at, hang + c.timeout - simchip::from_ms(20));
    // Started again: the firmware read the flag and cleared it with RMVF.
    EXPECT_EQ(chip.peek32(RCC_CSR) & RCC_CSR_RESET_FLAGS, 0u);
    EXPECT_GT(chip.interrupts_taken(SYSTICK_EXCEPTION), 0u);
  }
}

}  // namespace

// A debugger on the board image leaves the run as it goes without one: the
// same instruction at the same virtual time and the same trace, however
// long it single-steps and wherever it stops; and a data watch stops at the
// instruction boundary right after the access.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/host/emulated_core.h"
#include "platform/host/firmware_image.h"
#include "platform/registers.h"
#include "sim/records.h"
#include "sim/scenario.h"
#include "sim/simulation.h"
#include "sim/trace.h"
#include "tests/sim/sim_run.h"

namespace {

using simchip::DebugStop;
using simchip::Ticks;

const simchip::FirmwareImage& board_image() {
  static const simchip::FirmwareImage image = [] {
    if (!std::filesystem::exists(BOARD_IMAGE)) {
      throw std::runtime_error(std::string("the board image ") + BOARD_IMAGE + " is missing");
    }
    return simchip::FirmwareImage::load_elf(BOARD_IMAGE);
  }();
  return image;
}

std::uint32_t symbol(const char* name) { return board_image().symbol(name).value() & ~1u; }

// Where the run is at a stop.
struct Place {
  std::uint64_t instructions;
  std::uint32_t pc;
  Ticks at;
  bool operator==(const Place&) const = default;
};

void PrintTo(const Place& p, std::ostream* os) {
  *os << "pc 0x" << std::hex << p.pc << std::dec << " after " << p.instructions << " instructions at " << p.at;
}

// What the debugger does: a breakpoint on `breakpoint`; from the stop
// there numbered `step_from` (1: the first; 0: never) it single-steps
// `steps` instructions, `again` times with `every` stops there between.
struct Plan {
  const char* name;
  const char* breakpoint;
  unsigned step_from = 0;
  unsigned steps = 0;
  unsigned every = 0;  // 0: once
  bool from_reset = false;  // the steps start at the first instruction instead
};

// Records every stop at the breakpoint's address, stepping or not.
class Stepper final : public simchip::Debugger {
 public:
  Stepper(simchip::EmulatedCore& core, const sim::Simulation& simulation, const Plan& plan)
      : core_(core), simulation_(simulation), plan_(plan), at_(symbol(plan.breakpoint)) {}

  void stopped(const DebugStop& stop) override {
    if (stop.pc == at_) {
      hits.push_back({core_.instructions(), stop.pc, simulation_.now()});
      const unsigned n = static_cast<unsigned>(hits.size());
      if (n == plan_.step_from || (plan_.every != 0 && n > plan_.step_from && (n - plan_.step_from) % plan_.every == 0)) {
        start_steps();
      }
    }
    if (stop.why == DebugStop::Why::kAttach) start_steps();
    if (stop.why == DebugStop::Why::kStep) {
      ++stepped;
      if (--steps_left_ == 0) core_.set_stepping(false);
    }
  }

  std::vector<Place> hits;
  unsigned stepped = 0;

 private:
  void start_steps() {
    if (plan_.steps == 0) return;
    steps_left_ = plan_.steps;
    core_.set_stepping(true);
  }

  simchip::EmulatedCore& core_;
  const sim::Simulation& simulation_;
  const Plan plan_;
  const std::uint32_t at_;
  unsigned steps_left_ = 0;
};

struct Outcome {
  std::vector<Place> hits;
  unsigned stepped = 0;
  std::string trace;
  std::uint64_t instructions = 0;
  Ticks end = 0;
};

constexpr Ticks kUntil = simchip::from_ms(1300);  // the key held from 1 s: the display and the valves busy

// The gdb tests' dosing cycle on the board image to kUntil, with the plan's
// debugger (none without a plan).
Outcome run(const std::optional<Plan>& plan) {
  sim::Simulation simulation(sim::Scenario::parse(simtest::read_file(GDB_SCENARIO), "dosing.scn"));
  const std::string trace_path = simtest::temp_path(plan ? std::string(plan->name) + ".jsonl" : "plain.jsonl");
  Outcome outcome;
  {
    sim::OutputFile trace_file(trace_path);
    sim::JsonlTrace trace(trace_file, sim::RunInfo{"dosing.scn", std::string(sim::firmware_build())});
    simulation.add_sink(&trace);
    simchip::EmulatedCore core(board_image());
    std::optional<Stepper> stepper;
    if (plan) {
      stepper.emplace(core, simulation, *plan);
      core.set_debugger(&*stepper);
      core.set_breakpoint(symbol(plan->breakpoint), true);
      if (plan->from_reset) core.stop_at_next_instruction();
    }
    simulation.run(core, kUntil);
    if (stepper) {
      outcome.hits = stepper->hits;
      outcome.stepped = stepper->stepped;
    }
    outcome.instructions = core.measurements().instructions;
    outcome.end = simulation.now();
  }
  outcome.trace = simtest::read_file(trace_path);
  return outcome;
}

class SteppingLeavesTheRun : public ::testing::TestWithParam<Plan> {};

// The breakpoint's stops alone, and the run without a debugger, are the
// reference: stepping through any stretch leaves every later stop at the
// same instruction, PC and virtual time, and the trace and the end as they are.
TEST_P(SteppingLeavesTheRun, as_it_goes_without_a_debugger) {
  const Plan& plan = GetParam();
  static const Outcome plain = run(std::nullopt);
  Plan breakpoint_only = plan;
  breakpoint_only.name = "breakpoint";
  breakpoint_only.steps = 0;
  breakpoint_only.from_reset = false;
  const Outcome reference = run(breakpoint_only);
  ASSERT_GT(reference.hits.size(), plan.step_from + 5);
  EXPECT_EQ(reference.trace, plain.trace) << "breakpoint stops alone";
  EXPECT_EQ(reference.instructions, plain.instructions);

  const Outcome stepped = run(plan);
  EXPECT_GE(stepped.stepped, plan.steps);
  EXPECT_EQ(stepped.hits, reference.hits);
  EXPECT_EQ(stepped.instructions, plain.instructions);
  EXPECT_EQ(stepped.end, plain.end);
  EXPECT_TRUE(stepped.trace == plain.trace) << "the trace differs";
}

INSTANTIATE_TEST_SUITE_P(
    BoardImage, SteppingLeavesTheRun,
    ::testing::Values(Plan{"from_reset_through_the_clock_setup", "SysTick_Handler", 0, 3000, 0, true},
                      Plan{"2000_steps_from_a_tick_in_the_fill", "SysTick_Handler", 1050, 2000},
                      Plan{"one_step_at_every_tenth_tick", "SysTick_Handler", 1000, 1, 10},
                      Plan{"300_steps_into_the_display_receive_handler", "USART3_IRQHandler", 3, 300, 5},
                      Plan{"20000_steps_from_the_first_tick", "SysTick_Handler", 1, 20000}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- a write watch on a handler's last store ----------------------------------------------
// Set once the handler has run a few times (the start-up clears and sets the
// same words), the watch's first stop comes at the boundary right after the
// handler's store, before its exception return: in the handler, with IPSR
// naming its exception.
struct WatchCase {
  const char* name;
  const char* variable;
  std::uint32_t length;
  const char* function;       // the handler (or what it branches to)
  std::uint32_t after_store;  // the stop's offset in it
  std::uint32_t exception;
};

class WatchStops final : public simchip::Debugger {
 public:
  WatchStops(simchip::EmulatedCore& core, const WatchCase& c) : core_(core), case_(c) {}
  void stopped(const DebugStop& stop) override {
    if (stop.why == DebugStop::Why::kBreakpoint && ++entries_ == 3) {
      core_.set_breakpoint(stop.pc, false);
      core_.set_watch(symbol(case_.variable), case_.length, simchip::WatchKind::kWrite, true);
    }
    if (stop.why != DebugStop::Why::kWatch || first) return;
    first = stop;
    ipsr = core_.read_register(16) & 0x1FF;
  }
  std::optional<DebugStop> first;
  std::uint32_t ipsr = 0;

 private:
  simchip::EmulatedCore& core_;
  const WatchCase& case_;
  unsigned entries_ = 0;
};

TEST(WriteWatch, on_a_handlers_last_store_stops_in_the_handler_before_its_return) {
  const WatchCase cases[] = {
      {"the tick count, stored before the tick handler returns", "uwTick", 4, "_Z11STD_IncTickv", 8,
       SYSTICK_EXCEPTION},
      {"the display's receive buffer, stored before its handler returns", "_ZN12_GLOBAL__N_114nex_uart_inputE", 100,
       "USART3_IRQHandler", 0x2A, 16 + USART3_IRQ},
  };
  for (const WatchCase& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Simulation simulation(sim::Scenario::parse(simtest::read_file(GDB_SCENARIO), "dosing.scn"));
    simchip::EmulatedCore core(board_image());
    WatchStops stops(core, c);
    core.set_debugger(&stops);
    core.set_breakpoint(symbol(c.function), true);
    simulation.run(core, kUntil);
    ASSERT_TRUE(stops.first.has_value());
    EXPECT_EQ(stops.first->pc, symbol(c.function) + c.after_store);
    EXPECT_EQ(stops.ipsr, c.exception);
    EXPECT_TRUE(stops.first->write);
  }
}

}  // namespace

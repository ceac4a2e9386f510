// The exception state of the simulated core (platform/host/models/exception_state.h):
// which exception may be taken now. The answer is kept between changes, so
// each kind of change must be seen by the next question.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "platform/host/models/exception_state.h"
#include "platform/host/models/scheduler.h"
#include "platform/registers.h"

namespace {

// Runs a table of small scenarios against ExceptionState and checks which exception it offers
// next. Each row prepares a state, asks for the answer so that one is already kept, makes one
// change and asks again, so a change that fails to refresh the kept answer shows up as a stale
// number. The rows go through request lines, enables, pending bits, priorities, handler entry and
// return, and the hold. Handlers are not executed: entering and leaving one is just activate and
// deactivate, linked by the Activation that State carries from set-up to change. A separate test
// covers the context switch count.
constexpr std::uint32_t kIrq = USART3_IRQ;
constexpr std::uint32_t kOtherIrq = USART2_IRQ;  // a lower number, so it wins among equals
// The answers are exception numbers, while enable, pend, set_line and set_irq_priority take
// interrupt numbers, so both forms are kept. Mixing them up would be off by
// EXTERNAL_INTERRUPT_BASE.
constexpr std::uint32_t kException = EXTERNAL_INTERRUPT_BASE + kIrq;
constexpr std::uint32_t kOtherException = EXTERNAL_INTERRUPT_BASE + kOtherIrq;
constexpr std::uint32_t kSysTick = SYSTICK_EXCEPTION;
constexpr std::uint32_t kPendSV = PENDSV_EXCEPTION;
// The level sits in the upper four bits: 0xF0 is level 15, and the 0x10 and 0x20 used below are
// levels 1 and 2. A smaller value is more urgent.
constexpr std::uint8_t kLowest = 0xF0;  // priority byte of level 15

// Enable and pending bits are addressed as a 32-bit word and a mask within it: interrupt 39 is
// word 39 / 32 = 1 and bit 39 % 32 = 7, mask 0x80.
std::uint32_t word_of(std::uint32_t irq) { return irq / 32; }
std::uint32_t bit_of(std::uint32_t irq) { return 1u << (irq % 32); }

// Reduces the decision to its number, with nullopt for nothing to take, so it compares directly
// with a row's expectation. Asking does not enter the exception; take() does that.
std::optional<std::uint32_t> next(const simchip::ExceptionState& core) {
  const auto exception = core.next_exception();
  return exception ? std::optional<std::uint32_t>(exception->number) : std::nullopt;
}

// The core and the handler a case has entered, if any.
struct State {
  simchip::ExceptionState& core;
  // What activate returned, needed by deactivate for the return. It is empty until take() runs, so
  // a change that dereferences it needs a set-up that took something.
  std::optional<simchip::Activation> running;
  // Something must be takeable, since the optional is dereferenced unchecked. A second call would
  // overwrite the outer handler's activation.
  void take() { running = core.activate(*core.next_exception()); }
};

// The state the change meets, the answer asked there (and kept), the change,
// and the answer it must lead to.
struct ChangeCase {
  // Also becomes the test's name suffix, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  std::function<void(State&)> set_up;
  std::optional<std::uint32_t> before;
  std::function<void(State&)> change;
  std::optional<std::uint32_t> after;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the struct's
// raw bytes.
void PrintTo(const ChangeCase& c, std::ostream* out) { *out << c.name; }

class ExceptionDecision : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(ExceptionDecision, follows_each_change_of_the_state_it_depends_on) {
  simchip::Scheduler scheduler;
  simchip::ExceptionState core(scheduler);
  State state{core, std::nullopt};
  GetParam().set_up(state);
  // This question is part of the scenario, not just a check: without it no answer would be kept,
  // and a change that forgets to refresh it would still pass.
  EXPECT_EQ(next(core), GetParam().before);
  EXPECT_EQ(next(core), GetParam().before);  // asked again, unchanged
  GetParam().change(state);
  EXPECT_EQ(next(core), GetParam().after);
}

void enable(State& s, std::uint32_t irq) { s.core.enable(word_of(irq), bit_of(irq)); }
void pend(State& s, std::uint32_t irq) { s.core.set_pending(word_of(irq), bit_of(irq)); }

// The SysTick's priority byte set, the interrupt pending at its own.
void tick_and_interrupt_at(State& s, std::uint8_t tick, std::uint8_t interrupt) {
  // The tick gets a priority but is not pended, so the interrupt is the answer until the row's
  // change pends the tick. At 0x20 against 0x10 the interrupt stays; at 0x10 each, the tick wins
  // by its lower exception number; at 0x00 it wins by level.
  s.core.set_system_priority(SYSTICK_SHP_INDEX, tick);
  s.core.set_irq_priority(kIrq, interrupt);
  enable(s, kIrq);
  pend(s, kIrq);
}

// The SysTick pending at the lowest level, the interrupt pending at level 0.
void both_pending(State& s) {
  s.core.set_system_priority(SYSTICK_SHP_INDEX, kLowest);
  s.core.set_systick_pending(true);
  enable(s, kIrq);
  // The interrupt's priority is left untouched at level 0, so it beats the tick at level 15, which
  // stays pending behind it.
  pend(s, kIrq);
}

INSTANTIATE_TEST_SUITE_P(
    EachChange, ExceptionDecision,
    ::testing::Values(
        ChangeCase{"request_line_raised", [](State& s) { enable(s, kIrq); }, std::nullopt,
                   [](State& s) { s.core.set_line(kIrq, true); }, kException},
        ChangeCase{"request_line_lowered",
                   [](State& s) {
                     enable(s, kIrq);
                     // The line alone makes the request here, with no set_pending. Lowering it
                     // before entry must leave nothing latched.
                     s.core.set_line(kIrq, true);
                   },
                   kException, [](State& s) { s.core.set_line(kIrq, false); }, std::nullopt},
        ChangeCase{"enabled", [](State& s) { s.core.set_line(kIrq, true); }, std::nullopt,
                   [](State& s) { enable(s, kIrq); }, kException},
        ChangeCase{"disabled",
                   [](State& s) {
                     enable(s, kIrq);
                     s.core.set_line(kIrq, true);
                   },
                   kException, [](State& s) { s.core.disable(word_of(kIrq), bit_of(kIrq)); }, std::nullopt},
        ChangeCase{"set_pending", [](State& s) { enable(s, kIrq); }, std::nullopt,
                   [](State& s) { pend(s, kIrq); }, kException},
        ChangeCase{"pending_cleared",
                   [](State& s) {
                     enable(s, kIrq);
                     // The line stays low, so the pending bit is the only request and clearing it
                     // withdraws the interrupt.
                     pend(s, kIrq);
                   },
                   kException, [](State& s) { s.core.clear_pending(word_of(kIrq), bit_of(kIrq)); }, std::nullopt},
        ChangeCase{"interrupt_priority",
                   [](State& s) {
                     // Both start at the same level, where the lower number wins. Moving that one
                     // to 0x10, level 1, leaves the other ahead at level 0.
                     for (const std::uint32_t irq : {kIrq, kOtherIrq}) {
                       enable(s, irq);
                       pend(s, irq);
                     }
                   },
                   kOtherException, [](State& s) { s.core.set_irq_priority(kOtherIrq, 0x10); }, kException},
        ChangeCase{"system_priority",
                   [](State& s) {
                     // The tick waits at level 15 behind the interrupt at level 1. Raising the
                     // tick to level 0 must reverse the decision although nothing new became
                     // pending.
                     s.core.set_system_priority(SYSTICK_SHP_INDEX, kLowest);
                     s.core.set_irq_priority(kIrq, 0x10);
                     enable(s, kIrq);
                     pend(s, kIrq);
                     s.core.set_systick_pending(true);
                   },
                   kException, [](State& s) { s.core.set_system_priority(SYSTICK_SHP_INDEX, 0x00); }, kSysTick},
        ChangeCase{"systick_pending", [](State&) {}, std::nullopt,
                   [](State& s) { s.core.set_systick_pending(true); }, kSysTick},
        ChangeCase{"systick_pending_below_the_decided_interrupt",
                   [](State& s) { tick_and_interrupt_at(s, 0x20, 0x10); }, kException,
                   [](State& s) { s.core.set_systick_pending(true); }, kException},
        ChangeCase{"systick_pending_at_the_decided_interrupts_level",
                   [](State& s) { tick_and_interrupt_at(s, 0x10, 0x10); }, kException,
                   [](State& s) { s.core.set_systick_pending(true); }, kSysTick},
        ChangeCase{"systick_pending_above_the_decided_interrupt",
                   [](State& s) { tick_and_interrupt_at(s, 0x00, 0x10); }, kException,
                   [](State& s) { s.core.set_systick_pending(true); }, kSysTick},
        ChangeCase{"systick_pending_while_a_handler_of_its_level_runs",
                   [](State& s) {
                     tick_and_interrupt_at(s, 0x10, 0x10);
                     // With the handler running at level 1, a tick at level 1 is not more urgent
                     // and cannot pre-empt it.
                     s.take();
                   },
                   std::nullopt, [](State& s) { s.core.set_systick_pending(true); }, std::nullopt},
        ChangeCase{"systick_no_longer_pending", [](State& s) { s.core.set_systick_pending(true); }, kSysTick,
                   [](State& s) { s.core.set_systick_pending(false); }, std::nullopt},
        // PendSV (14) comes before SysTick (15) among equals, and a tick
        // joining the decision made for it does not take its place.
        ChangeCase{"pendsv_pended", [](State&) {}, std::nullopt,
                   [](State& s) { s.core.set_pendsv_pending(true); }, kPendSV},
        ChangeCase{"systick_joining_a_pendsv_of_its_priority", [](State& s) { s.core.set_pendsv_pending(true); },
                   kPendSV, [](State& s) { s.core.set_systick_pending(true); }, kPendSV},
        ChangeCase{"systick_joining_a_lower_pendsv",
                   [](State& s) {
                     // System priorities are indexed by exception number less 4, so PendSV is at
                     // 14 - 4 = 10. At level 15 it loses to the tick at level 0, although its
                     // number is lower.
                     s.core.set_system_priority(PENDSV_EXCEPTION - 4, kLowest);
                     s.core.set_pendsv_pending(true);
                   },
                   kPendSV, [](State& s) { s.core.set_systick_pending(true); }, kSysTick},
        ChangeCase{"pendsv_taken", [](State& s) { s.core.set_pendsv_pending(true); }, kPendSV,
                   [](State& s) { s.take(); }, std::nullopt},
        ChangeCase{"entry_raises_the_running_priority", both_pending, kException, [](State& s) { s.take(); },
                   std::nullopt},
        ChangeCase{"return_lowers_it_again",
                   [](State& s) {
                     both_pending(s);
                     // The interrupt runs at level 0 and masks the waiting tick. Its return must
                     // bring the tick back without a new request.
                     s.take();
                   },
                   std::nullopt, [](State& s) { s.core.deactivate(*s.running); }, kSysTick},
        ChangeCase{"return_with_nothing_left_requested",
                   [](State& s) {
                     s.core.set_systick_pending(true);
                     // Entry uses up the tick's pending state; otherwise the return would offer
                     // the same tick again.
                     s.take();
                   },
                   std::nullopt, [](State& s) { s.core.deactivate(*s.running); }, std::nullopt},
        ChangeCase{"return_after_a_request_line_rose_in_the_handler",
                   [](State& s) {
                     enable(s, kIrq);
                     s.core.set_systick_pending(true);
                     s.take();
                     s.core.set_line(kIrq, true);  // the tick's level: no pre-emption
                   },
                   std::nullopt, [](State& s) { s.core.deactivate(*s.running); }, kException},
        ChangeCase{"return_with_an_interrupt_pending_but_disabled",
                   [](State& s) {
                     s.core.set_systick_pending(true);
                     s.take();
                     // Pended but not enabled, the interrupt must not be offered when the handler
                     // returns.
                     pend(s, kIrq);
                   },
                   std::nullopt, [](State& s) { s.core.deactivate(*s.running); }, std::nullopt},
        ChangeCase{"return_with_the_tick_pended_again_in_the_handler",
                   [](State& s) {
                     s.core.set_systick_pending(true);
                     s.take();
                     // A new request, since entry used up the first. It cannot pre-empt its own
                     // handler, so it is taken after the return.
                     s.core.set_systick_pending(true);
                   },
                   std::nullopt, [](State& s) { s.core.deactivate(*s.running); }, kSysTick},
        // Held (the core's clock stopped), nothing is taken, whatever is or
        // becomes pending, until a reset.
        ChangeCase{"held_with_an_interrupt_pending",
                   [](State& s) {
                     enable(s, kIrq);
                     pend(s, kIrq);
                   },
                   kException, [](State& s) { s.core.hold(); }, std::nullopt},
        ChangeCase{"request_line_raised_while_held",
                   [](State& s) {
                     enable(s, kIrq);
                     s.core.hold();
                   },
                   std::nullopt, [](State& s) { s.core.set_line(kIrq, true); }, std::nullopt},
        ChangeCase{"systick_pending_while_held", [](State& s) { s.core.hold(); }, std::nullopt,
                   [](State& s) { s.core.set_systick_pending(true); }, std::nullopt},
        ChangeCase{"reset_lets_go_of_the_hold",
                   [](State& s) {
                     s.core.hold();
                     // Raised under the hold and not raised again after the reset, so the final
                     // answer also relies on the line's level outlasting the reset.
                     s.core.set_line(kIrq, true);
                   },
                   std::nullopt,
                   [](State& s) {
                     s.core.reset();
                     // Enabled after the reset, so the row does not depend on what a reset does to
                     // enable bits.
                     enable(s, kIrq);
                   },
                   kException}),
    [](const ::testing::TestParamInfo<ChangeCase>& info) { return std::string(info.param.name); });

TEST(ExceptionState, counts_every_entry_and_return_as_a_context_switch) {
  simchip::Scheduler scheduler;
  simchip::ExceptionState core(scheduler);
  core.set_systick_pending(true);
  // Taken as a baseline, so the test checks the increments and not the counter's starting value.
  const std::uint64_t before = core.context_switches();
  const simchip::Activation activation = core.activate(*core.next_exception());
  EXPECT_EQ(core.context_switches(), before + 1);
  // Takes the activation from the entry above. Entry and return count one each, so a handled
  // exception adds two.
  core.deactivate(activation);
  EXPECT_EQ(core.context_switches(), before + 2);
}

}  // namespace

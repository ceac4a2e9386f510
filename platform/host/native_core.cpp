#include "native_core.h"

#include <string>

#include "models/clock_tree.h"
#include "models/scheduler.h"
#include "platform/system_clock.h"

#include "platform/exception_slots.h"

// Every slot's handler, linked in by the program where it defines one (null
// where it does not), found by the names of the chip's vector table.
#define DOSING_WEAK_HANDLER(name, number) extern "C" __attribute__((weak)) void name();
DOSING_EXCEPTION_SLOTS(DOSING_WEAK_HANDLER)
#undef DOSING_WEAK_HANDLER

namespace simchip {

std::unique_ptr<CpuCore> make_host_code_core() { return std::make_unique<NativeCore>(); }

NativeCore& NativeCore::of(Chip& chip) { return static_cast<NativeCore&>(chip.host_core()); }

void run_native(Chip& chip, int (*entry)(), Ticks until) {
  NativeCore& core = NativeCore::of(chip);
  core.set_entry(entry);
  chip.run(core, until);
}

void set_native_handler(Chip& chip, std::uint32_t exception, void (*handler)()) {
  if (exception >= kExceptionCount) throw BusFault("no exception " + std::to_string(exception));
  NativeCore::of(chip).set_handler(exception, handler);
}

NativeCore::NativeCore() {
#define DOSING_HANDLER(name, number) handlers_[number] = &name;
  DOSING_EXCEPTION_SLOTS(DOSING_HANDLER)
#undef DOSING_HANDLER
}

void NativeCore::run(const ChipParts& chip) {
  if (entry_ == nullptr) throw BusFault("no firmware entry point to run");
  chip.scheduler.pass((reset_code_cycles(kBoardImageStaticData) + kClockSetupLeadCycles) * chip.clocks.core_cycle());
  SystemInit();
  entry_();
  throw BusFault("the firmware's main returned");
}

namespace {

// Leaves the handler however it is left: returning, or a deadline or fault
// unwinding through it, so a later run still takes that exception.
class HandlerScope {
 public:
  HandlerScope(ExceptionState& core, PendingException exception) : core_(core), activation_(core.activate(exception)) {}
  ~HandlerScope() { core_.deactivate(activation_); }
  HandlerScope(const HandlerScope&) = delete;
  HandlerScope& operator=(const HandlerScope&) = delete;

 private:
  ExceptionState& core_;
  Activation activation_;
};

[[noreturn]] void no_handler(std::uint32_t exception) {
  throw BusFault("exception " + std::to_string(exception) +
                 " taken without a handler (the chip would hang in its default loop)");
}

}  // namespace

// Each handler is entered as a host function call and runs to completion.
void NativeCore::exceptions_changed(const ChipParts& chip) {
  ExceptionState& core = chip.exceptions;
  Scheduler& scheduler = chip.scheduler;
  const ClockTree& clocks = chip.clocks;
  for (auto exception = core.next_exception(); exception;) {
    void (*handler)() = handlers_[exception->number];
    if (handler == nullptr) [[unlikely]] no_handler(exception->number);
    {
      HandlerScope scope(core, *exception);
      scheduler.pass(kIrqEntryCycles * clocks.core_cycle());
      handler();
      scheduler.pass(kIrqExitCycles * clocks.core_cycle());
    }
    // Mostly nothing is left to take: the return knows it without deciding.
    if (core.known_quiet()) return;
    exception = core.next_exception();
  }
}

}  // namespace simchip

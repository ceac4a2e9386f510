// The vector table of the STM32F103 (medium density), placed at the start of
// flash by the linker script: the initial stack pointer, the 15 exception
// entries of the Cortex-M3 and the 43 interrupt entries of the chip.
#include <array>
#include <cstdint>

#include "platform/exception_slots.h"
#include "platform/registers.h"
#include "startup.h"

namespace {

using Handler = void (*)();

// One word of the table: the first holds the initial stack pointer, every
// other a handler's address (or 0 in the slots the core reserves).
union Vector {
  const void* stack_top;
  Handler handler;
};

constexpr std::uint32_t kInitialStackPointer = 0;
constexpr std::uint32_t kReset = 1;

}  // namespace

// Every slot's handler: the firmware's own, or the safe-state handler
// (safe_state.cpp gives each name a weak default).
#define DOSING_DECLARE_SLOT(name, number) extern "C" void name();
DOSING_EXCEPTION_SLOTS(DOSING_DECLARE_SLOT)
#undef DOSING_DECLARE_SLOT

namespace {

constexpr std::array<Vector, EXCEPTION_SLOT_COUNT> make_vector_table() {
  std::array<Vector, EXCEPTION_SLOT_COUNT> table{};  // reserved slots stay 0
  table[kInitialStackPointer].stack_top = &_estack;
  table[kReset].handler = Reset_Handler;
#define DOSING_SLOT(name, number) table[number].handler = name;
  DOSING_EXCEPTION_SLOTS(DOSING_SLOT)
#undef DOSING_SLOT
  return table;
}

// Built by the compiler, not at run time: the core reads it before any code runs.
[[gnu::section(".isr_vector"), gnu::used]] constinit const std::array<Vector, EXCEPTION_SLOT_COUNT>
    vector_table = make_vector_table();

}  // namespace

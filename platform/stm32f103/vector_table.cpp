// The vector table of the STM32F103 (medium density), placed at the start of
// flash by the linker script: the initial stack pointer, the 15 exception
// entries of the Cortex-M3 and the 43 interrupt entries of the chip.
#include <array>
#include <cstdint>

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

// Exception numbers of the Cortex-M3 core (ARMv7-M exception model).
constexpr std::uint32_t kInitialStackPointer = 0;
constexpr std::uint32_t kReset = 1;
constexpr std::uint32_t kNmi = 2;
constexpr std::uint32_t kHardFault = 3;
constexpr std::uint32_t kMemManage = 4;
constexpr std::uint32_t kBusFault = 5;
constexpr std::uint32_t kUsageFault = 6;
constexpr std::uint32_t kSvCall = 11;
constexpr std::uint32_t kDebugMonitor = 12;
constexpr std::uint32_t kPendSv = 14;
// Slots 7 to 10 and 13 are reserved and stay 0.

constexpr std::uint32_t kVectorCount = EXTERNAL_INTERRUPT_BASE + MEDIUM_DENSITY_IRQ_COUNT;

constexpr std::array<Vector, kVectorCount> make_vector_table() {
  std::array<Vector, kVectorCount> table{};
  table[kInitialStackPointer].stack_top = &_estack;
  table[kReset].handler = Reset_Handler;
  for (std::uint32_t exception :
       {kNmi, kHardFault, kMemManage, kBusFault, kUsageFault, kSvCall, kDebugMonitor, kPendSv}) {
    table[exception].handler = Default_Handler;
  }
  table[SysTick_EXCEPTION].handler = SysTick_Handler;
  for (std::uint32_t irq = 0; irq < MEDIUM_DENSITY_IRQ_COUNT; ++irq) {
    table[EXTERNAL_INTERRUPT_BASE + irq].handler = Default_Handler;
  }
  table[EXTERNAL_INTERRUPT_BASE + USART3_IRQn].handler = USART3_IRQHandler;
  return table;
}

// Built by the compiler, not at run time: the core reads it before any code runs.
[[gnu::section(".isr_vector"), gnu::used]] constinit const std::array<Vector, kVectorCount>
    vector_table = make_vector_table();

}  // namespace

// The safe-state handler: every fault and every exception without a handler of
// its own ends here (the vector table's default slots).
#include <cstdint>

#include "platform/access.h"
#include "platform/exception_slots.h"
#include "platform/registers.h"
#include "platform/reset_cause.h"
#include "platform/safe_state.h"
#include "startup.h"

namespace {

// The words the core stacks on exception entry: LR, PC and xPSR are the last three.
constexpr std::uint32_t kFrameLr = 5;
constexpr std::uint32_t kFrameWordsRecorded = 3;
// CFSR, HFSR, DFSR, MMFAR and BFAR: five words from SCB_CFSR on.
constexpr std::uint32_t kFaultStatusWords = 5;
constexpr std::uint32_t kWordBytes = 4;
constexpr std::uint32_t kFrameBytes = 8 * 4;
// Stack that SafeState_Record may take below a frame it reads.
constexpr std::uint32_t kSafeStateStack = 64;

}  // namespace

// Records the fault found and asks for a system reset. `frame` is the
// exception frame, or null when the stack pointer did not point at one in RAM.
extern "C" [[noreturn, gnu::used]] void SafeState_Record(const std::uint32_t* frame,
                                                         std::uint32_t ipsr) {
  fault_record.exception = ipsr;
  std::uint32_t* stacked = &fault_record.lr;
  for (std::uint32_t i = 0; i < kFrameWordsRecorded; ++i) stacked[i] = frame != nullptr ? frame[kFrameLr + i] : 0;
  std::uint32_t* status = &fault_record.cfsr;
  for (std::uint32_t i = 0; i < kFaultStatusWords; ++i) status[i] = platform::read32(SCB_CFSR + i * kWordBytes);
  fault_record.check = FAULT_RECORD_CHECK;
  __asm__ volatile("dsb" ::: "memory");
  platform::write32(SCB_AIRCR, (SCB_AIRCR_VECTKEY << SCB_AIRCR_VECTKEY_SHIFT) | SCB_AIRCR_SYSRESETREQ);
  __asm__ volatile("dsb" ::: "memory");
  for (;;) {
  }
}

// First the application's safe-state stores, with no stack in use (the stack
// pointer may be what failed). Then the frame: readable when the main stack
// pointer lies in RAM with the eight stacked words above it and
// kSafeStateStack bytes below it, else the stack pointer is moved to the top of the stack and no
// frame is read. SafeState_Record runs on whichever stack that leaves.
extern "C" [[gnu::naked, noreturn]] void SafeState_Handler() {
  __asm__ volatile(
      "    ldr r0, =SAFE_STATE_STORES\n"
      "1:  ldmia r0!, {r1, r2}\n"
      "    cbz r1, 2f\n"
      "    str r2, [r1]\n"
      "    b 1b\n"
      "2:  mrs r0, msp\n"
      "    ldr r1, =__ram_start + %c0\n"
      "    cmp r0, r1\n"
      "    blo 3f\n"
      "    ldr r1, =_estack - %c1\n"
      "    cmp r0, r1\n"
      "    bls 4f\n"
      "3:  ldr r1, =_estack\n"
      "    mov sp, r1\n"
      "    movs r0, #0\n"
      "4:  mrs r1, ipsr\n"
      "    b SafeState_Record\n"
      "    .ltorg\n" ::"i"(kSafeStateStack),
      "i"(kFrameBytes));
}

// Every slot's handler, weak: the firmware's own definition of a handler
// replaces it, every other slot enters the safe state. The names do not
// promise the safe-state handler's noreturn: the firmware's handlers return.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-attributes"
#define DOSING_WEAK_DEFAULT(name, number) \
  extern "C" void name() __attribute__((weak, alias("SafeState_Handler")));
DOSING_EXCEPTION_SLOTS(DOSING_WEAK_DEFAULT)
#undef DOSING_WEAK_DEFAULT
#pragma GCC diagnostic pop

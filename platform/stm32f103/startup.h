// Start-up of the chip backend: the reset entry, the safe-state handler (every
// fault, and every slot of the vector table that the firmware gives no handler of
// its own) and the symbols the linker script (sections.ld) defines for them.
#pragma once

#include <cstdint>

extern "C" {

// Memory layout from the linker script. Only their addresses are meaningful.
extern const std::uint32_t _estack;   // initial stack pointer (end of RAM)
extern const std::uint32_t _sidata;   // initial values of .data, in flash
extern std::uint32_t _sdata;          // .data in RAM, first word
extern std::uint32_t _edata;          //   one past its last word
extern std::uint32_t _sbss;           // .bss, first word
extern std::uint32_t _ebss;           //   one past its last word
extern std::uint8_t __heap_start;     // the reserved heap
extern std::uint8_t __heap_end;

using InitFunction = void (*)();
extern const InitFunction __preinit_array_start[];
extern const InitFunction __preinit_array_end[];
extern const InitFunction __init_array_start[];
extern const InitFunction __init_array_end[];

// Reset entry: copies the initialised data into RAM, clears .bss, sets up the
// clock tree and the vector table offset (SystemInit), runs the constructors of
// static objects, then calls main. Should main return, it waits in a loop.
[[noreturn]] void Reset_Handler();

extern const std::uint32_t __ram_start;  // first word of RAM

// Every fault and every exception and interrupt without a handler of its own
// (safe_state.cpp): makes the application's outputs safe before any use of
// the stack, records the fault in the no-init fault record and resets the chip.
[[noreturn]] void SafeState_Handler();

}  // extern "C"

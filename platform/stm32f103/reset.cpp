// Reset entry of the chip: what runs between reset and main.
#include "startup.h"

#include "platform/system_clock.h"

// The controller's main. C++ does not let a program call ::main by that name,
// so it is reached under another name bound to the same symbol.
extern "C" int firmware_main_entry() __asm__("main");

namespace {

// A plain loop: turned into a call of the C library's memcpy it would bring
// that routine into the image for this one use.
[[gnu::optimize("no-tree-loop-distribute-patterns")]] void copy_initialised_data() {
  const std::uint32_t* source = &_sidata;
  for (std::uint32_t* word = &_sdata; word < &_edata; ++word, ++source) *word = *source;
}

void clear_zero_initialised_data() {
  for (std::uint32_t* word = &_sbss; word < &_ebss; ++word) *word = 0;
}

void run_constructors(const InitFunction* first, const InitFunction* last) {
  for (const InitFunction* function = first; function < last; ++function) (*function)();
}

}  // namespace

extern "C" void Reset_Handler() {
  // The core has loaded the stack pointer from the first word of the vector
  // table; nothing here may rely on static data before the next two steps.
  copy_initialised_data();
  clear_zero_initialised_data();
  SystemInit();
  run_constructors(__preinit_array_start, __preinit_array_end);
  run_constructors(__init_array_start, __init_array_end);
  firmware_main_entry();
  for (;;) {
  }
}

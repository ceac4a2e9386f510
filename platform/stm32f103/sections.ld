/* Sections of the firmware image, shared by the board and the emulator's board.
   The including script defines the memory regions FLASH and RAM.

   Flash: the vector table first (the core fetches the initial stack pointer
   and the reset entry from the first two words of flash), then code,
   constants, the constructor tables and the initial values of .data.
   RAM: .data, .bss, .noinit, the reserved heap, and the one stack of main and both
   interrupt handlers at the top, growing down from the end of RAM. */

__stack_size = 0x400;  /* main, the tick handler and the receive interrupt */
__heap_size = 0x200;   /* reserved; nothing allocates from it */

/* Published for the size report and the stack check (tools/). */
__flash_start = ORIGIN(FLASH);
__flash_size = LENGTH(FLASH);
__ram_start = ORIGIN(RAM);
__ram_size = LENGTH(RAM);
_estack = ORIGIN(RAM) + LENGTH(RAM);  /* initial stack pointer */

ENTRY(Reset_Handler)

SECTIONS
{
  .isr_vector :
  {
    KEEP(*(.isr_vector))
  } > FLASH

  .text :
  {
    *(.text .text.*)
    *(.rodata .rodata.*)
    . = ALIGN(4);
  } > FLASH

  /* Unwind index entries of the C library's objects; nothing unwinds. */
  .ARM.exidx :
  {
    *(.ARM.exidx* .gnu.linkonce.armexidx.*)
  } > FLASH

  /* Constructors of static objects, run by the reset entry before main. */
  .preinit_array :
  {
    PROVIDE_HIDDEN(__preinit_array_start = .);
    KEEP(*(.preinit_array*))
    PROVIDE_HIDDEN(__preinit_array_end = .);
  } > FLASH
  .init_array :
  {
    PROVIDE_HIDDEN(__init_array_start = .);
    KEEP(*(SORT(.init_array.*)))
    KEEP(*(.init_array*))
    PROVIDE_HIDDEN(__init_array_end = .);
  } > FLASH
  /* Destructors never run (main never returns); kept empty of code. */
  .fini_array :
  {
    KEEP(*(SORT(.fini_array.*)))
    KEEP(*(.fini_array*))
  } > FLASH

  /* Initialised data: lives in RAM, its initial values in flash. */
  .data :
  {
    . = ALIGN(4);
    _sdata = .;
    *(.data .data.*)
    . = ALIGN(4);
    _edata = .;
  } > RAM AT > FLASH
  _sidata = LOADADDR(.data);

  /* Zero-initialised data, cleared by the reset entry. */
  .bss (NOLOAD) :
  {
    . = ALIGN(4);
    _sbss = .;
    *(.bss .bss.* COMMON)
    . = ALIGN(4);
    _ebss = .;
  } > RAM

  /* Kept across a reset: neither loaded nor cleared by the reset entry (the
     safe-state handler's fault record). */
  .noinit (NOLOAD) :
  {
    . = ALIGN(4);
    *(.noinit .noinit.*)
    . = ALIGN(4);
  } > RAM

  .heap (NOLOAD) :
  {
    . = ALIGN(8);
    __heap_start = .;
    . = . + __heap_size;
    __heap_end = .;
  } > RAM

  .stack (ORIGIN(RAM) + LENGTH(RAM) - __stack_size) (NOLOAD) :
  {
    __stack_limit = .;
    . = . + __stack_size;
  } > RAM

  ASSERT(ADDR(.isr_vector) == ORIGIN(FLASH), "the vector table must start the flash")
  ASSERT(__heap_end <= __stack_limit, "static data, heap and stack do not fit the RAM")
  ASSERT(_estack % 8 == 0, "the initial stack pointer must be 8-byte aligned")

  /* Debug information and attributes stay in the .elf only. */
  .ARM.attributes 0 : { *(.ARM.attributes) }
}

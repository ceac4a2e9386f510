/* Memory of the STM32VL board model of qemu-system-arm (-M stm32vldiscovery):
   the same Cortex-M3 and the same peripheral addresses as the STM32F103RB,
   128 KiB of flash and only 8 KiB of RAM. */
MEMORY
{
  FLASH (rx)  : ORIGIN = 0x08000000, LENGTH = 128K
  RAM   (rwx) : ORIGIN = 0x20000000, LENGTH = 8K
}

INCLUDE sections.ld

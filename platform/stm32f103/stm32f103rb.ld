/* Memory of the STM32F103RB board (medium density): 128 KiB of flash, 20 KiB of RAM. */
MEMORY
{
  FLASH (rx)  : ORIGIN = 0x08000000, LENGTH = 128K
  RAM   (rwx) : ORIGIN = 0x20000000, LENGTH = 20K
}

INCLUDE sections.ld

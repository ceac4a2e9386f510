"""Small Cortex-M3 images for the tests of the image tools, linked from
hand-written assembly. The cross tools come from the environment (ARM_GCC,
ARM_OBJDUMP), as the build passes them."""

import os
import subprocess

TOOLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools")
GCC = os.environ.get("ARM_GCC", "arm-none-eabi-gcc")
OBJDUMP = os.environ.get("ARM_OBJDUMP", "arm-none-eabi-objdump")

# The chip's flash and RAM, for the linker scripts of the tests.
MEMORY = """
MEMORY
{
  FLASH (rx)  : ORIGIN = 0x08000000, LENGTH = 128K
  RAM   (rwx) : ORIGIN = 0x20000000, LENGTH = 20K
}
"""

# Unified Thumb syntax, and two macros: "function NAME" opens a global Thumb
# function in .text, "end NAME" gives it its size.
PRELUDE = """
    .syntax unified
    .thumb
    .macro function name
    .text
    .thumb_func
    .global \\name
    .type \\name, %function
\\name:
    .endm
    .macro end name
    .size \\name, . - \\name
    .endm
"""


def assemble(directory, source, linker_script):
    """Links `source` (assembly) with `linker_script` into directory/image.elf,
    with its map file beside it, and answers the image's path."""
    with open(os.path.join(directory, "image.s"), "w") as f:
        f.write(source)
    with open(os.path.join(directory, "image.ld"), "w") as f:
        f.write(linker_script)
    elf = os.path.join(directory, "image.elf")
    subprocess.run([GCC, "-mcpu=cortex-m3", "-mthumb", "-nostdlib", "-T", "image.ld",
                    "-Wl,-Map=image.map", "image.s", "-o", elf], cwd=directory, check=True)
    return elf

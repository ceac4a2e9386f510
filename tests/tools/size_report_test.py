#!/usr/bin/env python3
"""Tests of tools/size_report.py on a small image: flash and static RAM beside
their goals, a build over a goal fails and says by how much."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from arm_image import MEMORY, PRELUDE, TOOLS, assemble  # noqa: E402

TOOL = os.path.join(TOOLS, "size_report.py")

# The symbols the project's linker script publishes for the report.
LINKER_SCRIPT = MEMORY + """
__stack_size = 0x400;
__heap_size = 0x200;
__flash_size = LENGTH(FLASH);
__ram_start = ORIGIN(RAM);
__ram_size = LENGTH(RAM);
_estack = ORIGIN(RAM) + LENGTH(RAM);
SECTIONS
{
  .text : { *(.text .text.*) } > FLASH
  .data : { *(.data .data.*) } > RAM AT > FLASH
  .bss (NOLOAD) : { *(.bss .bss.*) } > RAM
  .heap (NOLOAD) : { __heap_start = .; . = . + __heap_size; __heap_end = .; } > RAM
  .stack (ORIGIN(RAM) + LENGTH(RAM) - __stack_size) (NOLOAD) : { __stack_limit = .; . = . + __stack_size; } > RAM
}
"""

# 256 B of code, 16 B of initialised data (in flash and RAM), 100 B of .bss.
SOURCE = PRELUDE + """
function main
    .space 256
end main
    .data
    .space 16
    .bss
    .space 100
"""
FLASH = 256 + 16
STATIC_RAM = 16 + 100


class Goals(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="size-report-")
        self.addCleanup(shutil.rmtree, self.dir)
        self.elf = assemble(self.dir, SOURCE, LINKER_SCRIPT)

    def report(self, flash_goal, ram_goal):
        r = subprocess.run([sys.executable, TOOL, "--elf", self.elf,
                            "--map", os.path.join(self.dir, "image.map"),
                            "--flash-goal", str(flash_goal), "--ram-goal", str(ram_goal)],
                           capture_output=True, text=True)
        return r.returncode, r.stdout + r.stderr

    def test_image_at_its_goals_passes(self):
        code, out = self.report(FLASH, STATIC_RAM)
        self.assertEqual(code, 0, out)
        self.assertIn(f"flash        {FLASH:7d} B", out)
        self.assertIn(f"static RAM   {STATIC_RAM:7d} B", out)
        self.assertIn("flash within the goal of 272 B (0 B to spare)", out)

    def test_image_over_a_goal_fails_and_says_by_how_much(self):
        for flash_goal, ram_goal, message in (
                (FLASH - 8, STATIC_RAM, f"flash is 8 B over its goal ({FLASH} B of {FLASH - 8} B)"),
                (FLASH, STATIC_RAM - 1,
                 f"static RAM is 1 B over its goal ({STATIC_RAM} B of {STATIC_RAM - 1} B)")):
            with self.subTest(message=message):
                code, out = self.report(flash_goal, ram_goal)
                self.assertEqual(code, 1, out)
                self.assertIn("size_report: " + message, out)


if __name__ == "__main__":
    unittest.main()

#!/usr/bin/env python3
"""Size report of the firmware image, printed by every cross build.

Flash and static RAM of dosing.elf beside the chip's limits (read from the
symbols the linker script publishes), the reserved stack and heap, and the
split by module from the linker's map file. Fails the build when the image
does not fit the chip (which the linker reports first), cannot be read, or is
over one of its goals (--flash-goal, --ram-goal), and says by how much."""

import argparse
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from elf_image import ElfImage  # noqa: E402

FLASH_SECTIONS = (".isr_vector", ".text", ".ARM.exidx", ".preinit_array", ".init_array", ".fini_array")
RAM_SECTIONS = (".bss", ".noinit")  # .noinit: kept across a reset, never cleared
BOTH_SECTIONS = (".data",)  # in RAM, its initial values in flash
RESERVED_SECTIONS = (".heap", ".stack")

ARCHIVE_NAMES = {
    "gcc": "compiler runtime (libgcc)",
    "stdc++": "C++ runtime",
    "supc++": "C++ runtime",
}
# The C library is named by the folder its archives come from.
C_LIBRARIES = (("/picolibc/", "picolibc"), ("/newlib/", "newlib"))
C_LIBRARY_ARCHIVES = ("c", "g", "m", "c_nano", "g_nano", "m_nano")


def module_of(path):
    """The module an input file of the link belongs to."""
    m = re.search(r"lib([\w+.-]+?)\.a\(", path)
    if m:
        name = m.group(1)
        if name in C_LIBRARY_ARCHIVES:
            library = next((label for folder, label in C_LIBRARIES if folder in path), "unknown")
            return f"C library ({library})"
        return ARCHIVE_NAMES.get(name, name)
    if "board_startup.dir" in path:
        return "start-up (platform/stm32f103)"
    return "other (" + os.path.basename(path) + ")"


def parse_map(path):
    """Sizes per module: {module: [flash, ram]} from the input sections of the map."""
    modules = {}
    in_memory_map = False
    output_section = None
    pending_name = None
    with open(path, encoding="latin-1") as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("Linker script and memory map"):
                in_memory_map = True
                continue
            if not in_memory_map:
                continue
            m = re.match(r"^(\.[\w.]+)\s*(0x[0-9a-f]+)?", line)
            if m:
                output_section = m.group(1)
                pending_name = None
                continue
            m = re.match(r"^ (\*fill\*|[\w.*$]+[\w.$]*|COMMON)\s*$", line)
            if m:
                pending_name = m.group(1)
                continue
            m = re.match(r"^ (\*fill\*|\S+)?\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s*(.*)$", line)
            if not m:
                pending_name = None
                continue
            name = m.group(1) or pending_name
            pending_name = None
            size = int(m.group(3), 16)
            source = m.group(4)
            if size == 0 or name is None:
                continue
            module = "alignment padding" if name == "*fill*" else module_of(source)
            entry = modules.setdefault(module, [0, 0])
            if output_section in FLASH_SECTIONS:
                entry[0] += size
            elif output_section in RAM_SECTIONS:
                entry[1] += size
            elif output_section in BOTH_SECTIONS:
                entry[0] += size
                entry[1] += size
    return modules


def kib(n):
    return f"{n / 1024:.1f} KiB"


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--elf", required=True)
    ap.add_argument("--map", required=True)
    ap.add_argument("--board", default="")
    ap.add_argument("--flash-goal", type=int, default=0, help="bytes; 0: none")
    ap.add_argument("--ram-goal", type=int, default=0, help="bytes of static RAM; 0: none")
    args = ap.parse_args()

    elf = ElfImage(args.elf)
    size = {s.name: s.size for s in elf.sections if s.alloc}
    flash = sum(s.size for s in elf.sections if s.alloc and not s.nobits)
    data = size.get(".data", 0)
    bss = size.get(".bss", 0)
    noinit = size.get(".noinit", 0)
    static_ram = data + bss + noinit
    stack = elf.symbol_value("__stack_size")
    heap = elf.symbol_value("__heap_size")
    flash_limit = elf.symbol_value("__flash_size")
    ram_limit = elf.symbol_value("__ram_size")
    ram_reserved = elf.symbol_value("_estack") - elf.symbol_value("__ram_start")
    heap_end = elf.symbol_value("__heap_end")
    stack_limit = elf.symbol_value("__stack_limit")
    ram_total = ram_reserved - (stack_limit - heap_end)  # all but the unused gap

    board = f" for {args.board}" if args.board else ""
    print(f"Size of {os.path.basename(args.elf)}{board}")
    print(f"  flash        {flash:7d} B  of {flash_limit:7d} B ({kib(flash_limit)})  "
          f"{100 * flash / flash_limit:5.1f} %")
    print(f"  static RAM   {static_ram:7d} B  of {ram_limit:7d} B ({kib(ram_limit)})  "
          f"{100 * static_ram / ram_limit:5.1f} %  (.data {data} B + .bss {bss} B"
          + (f" + .noinit {noinit} B" if noinit else "") + ")")
    print(f"  stack        {stack:7d} B  of {ram_limit:7d} B  reserved (main and both interrupt handlers)")
    print(f"  heap         {heap:7d} B  of {ram_limit:7d} B  reserved, nothing allocates from it")
    print(f"  RAM in use   {ram_total:7d} B  of {ram_limit:7d} B ({kib(ram_limit)})  "
          f"{100 * ram_total / ram_limit:5.1f} %  (static RAM, heap, stack, alignment)")
    over = []
    goals = []
    for what, used, goal in (("flash", flash, args.flash_goal), ("static RAM", static_ram, args.ram_goal)):
        if not goal:
            continue
        if used > goal:
            goals.append(f"{what} {used} B OVER the goal of {goal} B by {used - goal} B")
            over.append(f"{what} is {used - goal} B over its goal ({used} B of {goal} B)")
        else:
            goals.append(f"{what} within the goal of {goal} B ({goal - used} B to spare)")
    if goals:
        print("  goals: " + "; ".join(goals))

    modules = parse_map(args.map)
    print("  by module (from the map file)        flash   static RAM")
    for module, (f, r) in sorted(modules.items(), key=lambda kv: -kv[1][0] - kv[1][1]):
        print(f"    {module:<32s} {f:7d} B  {r:7d} B")
    mapped_flash = sum(v[0] for v in modules.values())
    mapped_ram = sum(v[1] for v in modules.values())
    print(f"    {'total':<32s} {mapped_flash:7d} B  {mapped_ram:7d} B")
    if mapped_flash != flash or mapped_ram != static_ram:
        print("  note: the map file's sections do not add up to the image's "
              f"({mapped_flash}/{mapped_ram} against {flash}/{static_ram})")

    if flash > flash_limit or ram_total > ram_limit:
        over.append("the image does not fit the chip")
    for failure in over:
        print(f"size_report: {failure}", file=sys.stderr)
    return 1 if over else 0


if __name__ == "__main__":
    sys.exit(main())

"""The sections and symbols of an ELF image (the firmware's dosing.elf), read
with pyelftools (Debian's python3-pyelftools). Shared by size_report.py,
stack_usage.py and the emulator test."""

import os
import struct
import sys
from dataclasses import dataclass

try:
    from elftools.elf.constants import SH_FLAGS
    from elftools.elf.elffile import ELFFile
    from elftools.elf.sections import SymbolTableSection
except ImportError:
    sys.exit(f"{os.path.basename(sys.argv[0])}: pyelftools is missing for {sys.executable} "
             "(Debian: apt-get install python3-pyelftools)")


@dataclass
class Section:
    name: str
    addr: int
    size: int
    alloc: bool
    nobits: bool  # takes memory but no bytes in the file (.bss and the like)
    data: bytes


@dataclass
class Symbol:
    name: str
    value: int
    size: int
    is_function: bool
    defined: bool  # in a section of the image, not undefined or absolute


class ElfImage:
    def __init__(self, path):
        self.path = path
        with open(path, "rb") as f:
            elf = ELFFile(f)
            self.sections = []
            self.symbols = []
            for s in elf.iter_sections():
                nobits = s["sh_type"] == "SHT_NOBITS"
                self.sections.append(Section(
                    s.name, s["sh_addr"], s["sh_size"], bool(s["sh_flags"] & SH_FLAGS.SHF_ALLOC),
                    nobits, b"" if nobits else s.data()))
                if isinstance(s, SymbolTableSection):
                    for sym in s.iter_symbols():
                        self.symbols.append(Symbol(
                            sym.name, sym["st_value"], sym["st_size"],
                            sym["st_info"]["type"] == "STT_FUNC",
                            sym["st_shndx"] not in ("SHN_UNDEF", "SHN_ABS")))

    def section(self, name):
        for s in self.sections:
            if s.name == name:
                return s
        return None

    def symbol_value(self, name):
        for s in self.symbols:
            if s.name == name:
                return s.value
        raise KeyError(f"symbol {name} not in the image (is it linked with the project's linker script?)")

    def functions(self):
        """Function symbols: start address (Thumb bit cleared) -> (size, [names])."""
        found = {}
        for s in self.symbols:
            if s.is_function and s.defined:
                size, names = found.get(s.value & ~1, (0, []))
                found[s.value & ~1] = (max(size, s.size), names + [s.name])
        return found

    def word_at(self, address):
        """The little-endian word at `address` in a section with bytes, or None."""
        for s in self.sections:
            if not s.nobits and s.addr <= address and address + 4 <= s.addr + s.size:
                return struct.unpack_from("<I", s.data, address - s.addr)[0]
        return None

    @staticmethod
    def words(section):
        """(address, word) for each whole little-endian word of the section's bytes."""
        data = section.data
        for i in range(0, len(data) - 3, 4):
            yield section.addr + i, struct.unpack_from("<I", data, i)[0]

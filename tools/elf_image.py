"""Small reader of a 32-bit little-endian ELF image (the firmware's dosing.elf):
sections, symbols and the bytes of a section. Shared by size_report.py and
stack_usage.py; the standard library only."""

import struct
from dataclasses import dataclass

SHT_PROGBITS = 1
SHT_SYMTAB = 2
SHT_STRTAB = 3
SHT_NOBITS = 8
SHF_ALLOC = 0x2
SHF_EXECINSTR = 0x4
SHN_ABS = 0xFFF1
STT_FUNC = 2


@dataclass
class Section:
    name: str
    type: int
    flags: int
    addr: int
    offset: int
    size: int

    @property
    def alloc(self):
        return bool(self.flags & SHF_ALLOC)


@dataclass
class Symbol:
    name: str
    value: int
    size: int
    kind: int
    section_index: int


class ElfImage:
    def __init__(self, path):
        self.path = path
        with open(path, "rb") as f:
            self.data = f.read()
        if self.data[:4] != b"\x7fELF" or self.data[4] != 1 or self.data[5] != 1:
            raise ValueError(f"{path}: not a 32-bit little-endian ELF file")
        (_, _, _, _, _, shoff, _, _, _, _, shentsize, shnum, shstrndx) = struct.unpack_from(
            "<HHIIIIIHHHHHH", self.data, 16)
        raw = [struct.unpack_from("<IIIIIIIIII", self.data, shoff + i * shentsize) for i in range(shnum)]
        names = raw[shstrndx]
        self.sections = [
            Section(self._string(names[4], r[0]), r[1], r[2], r[3], r[4], r[5]) for r in raw]
        self._raw_sections = raw
        self.symbols = self._read_symbols()

    def _string(self, table_offset, index):
        end = self.data.index(b"\0", table_offset + index)
        return self.data[table_offset + index:end].decode("latin-1")

    def _read_symbols(self):
        symbols = []
        for i, r in enumerate(self._raw_sections):
            if r[1] != SHT_SYMTAB:
                continue
            strtab = self._raw_sections[r[6]]
            for k in range(r[5] // 16):
                name, value, size, info, _, shndx = struct.unpack_from("<IIIBBH", self.data, r[4] + k * 16)
                symbols.append(Symbol(self._string(strtab[4], name), value, size, info & 0xF, shndx))
        return symbols

    def section(self, name):
        for s in self.sections:
            if s.name == name:
                return s
        return None

    def section_bytes(self, section):
        if section.type == SHT_NOBITS:
            return b""
        return self.data[section.offset:section.offset + section.size]

    def symbol_value(self, name):
        for s in self.symbols:
            if s.name == name:
                return s.value
        raise KeyError(f"symbol {name} not in the image (is it linked with the project's linker script?)")

    def functions(self):
        """Function symbols: start address (Thumb bit cleared) -> (size, [names])."""
        found = {}
        for s in self.symbols:
            if s.kind == STT_FUNC and s.section_index not in (0, SHN_ABS):
                size, names = found.get(s.value & ~1, (0, []))
                found[s.value & ~1] = (max(size, s.size), names + [s.name])
        return found

    def words(self, section):
        data = self.section_bytes(section)
        for i in range(0, len(data) - 3, 4):
            yield section.addr + i, struct.unpack_from("<I", data, i)[0]

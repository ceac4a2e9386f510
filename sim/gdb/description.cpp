/*
 * Serves two fixed XML documents to gdb in slices. The documents are string literals, so the views
 * stay valid for the whole run and nothing here keeps state. The slicing works on whichever
 * document it is given and remembers no position: the reader asks again with a larger offset until
 * a reply starts with `l`.
 */
#include "sim/gdb/description.h"

#include <algorithm>

namespace gdb {

// Register numbers follow the core's (target.h): the M-profile feature's
// r0..r12, sp, lr, pc at 0..15 and xpsr at 16, the system feature's msp,
// psp, primask, basepri, faultmask and control at 17..22.
std::string_view target_xml() {
  // The regnum values run from 0 to 22 without a gap. gdb lays out its `g` packet by these
  // numbers, so with four bytes each xpsr starts at byte 64 and the whole set takes 92 bytes.
  return R"(<?xml version="1.0"?>
<!DOCTYPE target SYSTEM "gdb-target.dtd">
<target version="1.0">
  <architecture>arm</architecture>
  <feature name="org.gnu.gdb.arm.m-profile">
    <reg name="r0" bitsize="32" regnum="0" type="uint32" group="general"/>
    <reg name="r1" bitsize="32" regnum="1" type="uint32" group="general"/>
    <reg name="r2" bitsize="32" regnum="2" type="uint32" group="general"/>
    <reg name="r3" bitsize="32" regnum="3" type="uint32" group="general"/>
    <reg name="r4" bitsize="32" regnum="4" type="uint32" group="general"/>
    <reg name="r5" bitsize="32" regnum="5" type="uint32" group="general"/>
    <reg name="r6" bitsize="32" regnum="6" type="uint32" group="general"/>
    <reg name="r7" bitsize="32" regnum="7" type="uint32" group="general"/>
    <reg name="r8" bitsize="32" regnum="8" type="uint32" group="general"/>
    <reg name="r9" bitsize="32" regnum="9" type="uint32" group="general"/>
    <reg name="r10" bitsize="32" regnum="10" type="uint32" group="general"/>
    <reg name="r11" bitsize="32" regnum="11" type="uint32" group="general"/>
    <reg name="r12" bitsize="32" regnum="12" type="uint32" group="general"/>
    <reg name="sp" bitsize="32" regnum="13" type="data_ptr" group="general"/>
    <reg name="lr" bitsize="32" regnum="14" type="uint32" group="general"/>
    <reg name="pc" bitsize="32" regnum="15" type="code_ptr" group="general"/>
    <reg name="xpsr" bitsize="32" regnum="16" type="uint32" group="general"/>
  </feature>
  <feature name="org.gnu.gdb.arm.m-system">
    <reg name="msp" bitsize="32" regnum="17" type="data_ptr" group="system"/>
    <reg name="psp" bitsize="32" regnum="18" type="data_ptr" group="system"/>
    <reg name="primask" bitsize="32" regnum="19" type="uint32" group="system"/>
    <reg name="basepri" bitsize="32" regnum="20" type="uint32" group="system"/>
    <reg name="faultmask" bitsize="32" regnum="21" type="uint32" group="system"/>
    <reg name="control" bitsize="32" regnum="22" type="uint32" group="system"/>
  </feature>
</target>
)";
}

// Flash (and its alias at 0, where the chip boots from), SRAM, the
// peripherals with their bit-band alias, and the system space (SysTick, NVIC,
// SCB, DBGMCU). gdb reads nowhere else.
std::string_view memory_map_xml() {
  // The type decides how gdb writes: `flash` is erased and programmed in 0x400-byte blocks, while
  // `ram` takes plain memory writes, which is why peripherals are listed as ram. The bit-band
  // alias gives each bit a word of its own, so 0x30000 bytes of peripherals need 0x600000.
  return R"(<?xml version="1.0"?>
<!DOCTYPE memory-map PUBLIC "+//IDN gnu.org//DTD GDB Memory Map V1.0//EN" "http://sourceware.org/gdb/gdb-memory-map.dtd">
<memory-map>
  <memory type="rom" start="0x00000000" length="0x20000"/>
  <memory type="flash" start="0x08000000" length="0x20000">
    <property name="blocksize">0x400</property>
  </memory>
  <memory type="ram" start="0x20000000" length="0x5000"/>
  <memory type="ram" start="0x40000000" length="0x30000"/>
  <memory type="ram" start="0x42000000" length="0x600000"/>
  <memory type="ram" start="0xe000e000" length="0x1000"/>
  <memory type="ram" start="0xe0042000" length="0x1000"/>
</memory-map>
)";
}

std::string xfer_part(std::string_view document, std::size_t offset, std::size_t length) {
  // A read at or past the end gets an empty last part. Without this, substr would throw for an
  // offset beyond the end.
  if (offset >= document.size()) return "l";
  const std::string_view part = document.substr(offset, length);
  // With 10 bytes read 4 at a time, offsets 0 and 4 give `m`; at 8 substr cuts the part to 2
  // bytes, 8 + 2 is not below 10, and the reply is `l`.
  return (offset + part.size() < document.size() ? "m" : "l") + std::string(part);
}

}  // namespace gdb

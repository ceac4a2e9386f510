// The documents gdb reads with qXfer: the target description (an M-profile
// core with its system registers, so that gdb unwinds through exception
// frames) and the memory map of the STM32F103RB.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace gdb {

std::string_view target_xml();
std::string_view memory_map_xml();

// One qXfer read: the part of `document` at `offset`, at most `length`
// bytes, as the reply's data: `m` and the part when more follows, `l` and
// the part when it ends there.
std::string xfer_part(std::string_view document, std::size_t offset, std::size_t length);

}  // namespace gdb

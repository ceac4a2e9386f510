// Test helper: the bytes of a display command, its text and three 0xFF.
#pragma once

#include <string_view>

#include "sim/display/interpreter.h"

namespace simtest {

inline sim::display::Bytes command_bytes(std::string_view text) {
  sim::display::Bytes out(text.begin(), text.end());
  out.insert(out.end(), 3, 0xFF);
  return out;
}

}  // namespace simtest

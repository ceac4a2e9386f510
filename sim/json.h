// JSON as the twin writes it (trace records, summaries, the virtual display's
// log): objects keep their keys in the order they were added, and every text
// is a byte string whose bytes stand for the characters of the same code
// point (Latin-1), so any byte a serial line carries survives: printable ASCII
// as itself, the rest escaped (\u0081 is the byte 0x81).
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace sim {

using Json = nlohmann::ordered_json;

// The bytes of `text` as the UTF-8 of the code points of the same values.
std::string latin1_to_utf8(std::string_view text);

// The other way: each character (all below U+0100, as latin1_to_utf8 makes
// them) as the byte of its code point.
std::string utf8_to_latin1(std::string_view text);

// `value` on one line, non-ASCII characters escaped.
std::string json_line(const Json& value);

}  // namespace sim

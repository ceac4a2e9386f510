// The byte values of the display's serial protocol: the codes of the frames it
// sends, the terminator of commands and frames, and the touch event values.
#pragma once

#include <array>
#include <cstdint>

namespace sim::display {

inline constexpr std::uint8_t kTerminatorByte = 0xFF;
inline constexpr std::array<std::uint8_t, 3> kTerminator{0xFF, 0xFF, 0xFF};

// Return codes (the answer to an instruction).
namespace code {
inline constexpr std::uint8_t invalid_instruction = 0x00;
inline constexpr std::uint8_t success = 0x01;
inline constexpr std::uint8_t invalid_component = 0x02;
inline constexpr std::uint8_t invalid_page = 0x03;
inline constexpr std::uint8_t invalid_variable = 0x1A;  // unknown component or attribute
inline constexpr std::uint8_t invalid_operation = 0x1B;
inline constexpr std::uint8_t assignment_failed = 0x1C;  // malformed or out-of-range value
inline constexpr std::uint8_t last_return_code = 0x23;

// Other frames.
inline constexpr std::uint8_t startup = 0x00;
inline constexpr std::uint8_t serial_overflow = 0x24;
inline constexpr std::uint8_t touch_event = 0x65;
inline constexpr std::uint8_t current_page = 0x66;
inline constexpr std::uint8_t string_data = 0x70;
inline constexpr std::uint8_t numeric_data = 0x71;
inline constexpr std::uint8_t ready = 0x88;
}  // namespace code

inline constexpr std::uint8_t kTouchPress = 1;
inline constexpr std::uint8_t kTouchRelease = 0;

// The display's serial rate.
inline constexpr std::uint32_t kBaud = 9600;

}  // namespace sim::display

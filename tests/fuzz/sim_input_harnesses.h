// Harnesses for the digital twin's own inputs: the scenario reader, the
// display-project reader and the virtual display's instruction interpreter.
// Each takes arbitrary bytes and checks what must hold for any input; a
// sanitizer catches what breaks the language's rules.
//
// Scenario and project: the bytes are the file's text. The reader either
// gives a value that keeps its promises or refuses the text with an
// InputError naming a line of it; its message shows no control byte raw.
//
// Interpreter: byte 0 picks the display's faults (bit 0: silent, bit 1: answer
// every command with the return code in byte 1); the rest is what the
// controller sends, taken byte by byte. Every answer is one frame with its
// terminator, the buffered text stays within the display's limit and the
// components keep the values their kinds allow.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace fuzz {

// Each answers an empty string when every check held, otherwise what went
// wrong (also printed to stderr).
std::string run_scenario_text(std::span<const std::uint8_t> text);
std::string run_project_text(std::span<const std::uint8_t> text);
std::string run_display_bytes(std::span<const std::uint8_t> program);

}  // namespace fuzz

// Small text helpers shared by the simulator's readers and writers.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

// Splits a line into words at blanks and tabs; a word that begins with a
// double quote, or holds `key="`, runs to the next double quote (quotes kept).
// A '#' outside quotes starts a comment that runs to the end of the line.
std::vector<std::string_view> split_words(std::string_view line);

// The text of a double-quoted word without its quotes, or nullopt.
std::optional<std::string_view> unquote(std::string_view word);

// A decimal integer that takes the whole word, or nullopt.
std::optional<std::int64_t> parse_int(std::string_view word);

// A decimal number (digits, optional fraction) that takes the whole word, as
// an exact count of millionths, or nullopt. "2.5" gives 2'500'000.
std::optional<std::int64_t> parse_micros(std::string_view word);

// The text with line ends as \r and \n and other bytes outside printable
// ASCII as \xNN, for a person to read.
std::string visible(std::string_view text);

// Bytes as lower-case hex pairs joined by single blanks: "ff 00 1a".
std::string to_hex(std::span<const std::uint8_t> bytes);

// Hex bytes, with or without blanks between the pairs ("65 00 02 01",
// "65000201"); nullopt if anything else is in the text.
std::optional<std::vector<std::uint8_t>> parse_hex(std::string_view text);

// `text` as it may be shown on a terminal: printable ASCII and well-formed
// UTF-8 characters as themselves; a NUL as \0, tab, line feed and carriage
// return as \t \n \r, a backslash as \\; other control bytes, DEL and bytes
// that are not well-formed UTF-8 as \xNN; C1 controls and the byte-order
// mark (U+FEFF) as \uNNNN. Nothing in the result can move the cursor, clear
// the screen or change colours. `keep` leaves backslashes single, for a text
// whose backslashes already are escapes (a scenario's text as written).
enum class Backslash { escape, keep };
std::string printable(std::string_view text, Backslash backslash = Backslash::escape);

// A word a message quotes: 'word', or, longer than `limit` bytes, its first
// `limit` bytes then "..." and its length ('abc...' (5000000 bytes)), so a
// message stays readable whatever the input.
std::string quote_word(std::string_view word, std::size_t limit = 40);

// Edits (insert, delete, replace, swap two neighbours) that turn a into b;
// a word longer than 64 bytes counts as its length.
std::size_t edit_distance(std::string_view a, std::string_view b);

// The whole content of a text file, less a UTF-8 byte-order mark at its start. Throws sim::InputError naming the path
// when it cannot be read or is a directory.
std::string read_text_file(const std::string& path);

// `text` as a JSON string literal, quotes included. Each byte stands for the
// character of the same code point (Latin-1), so any byte sequence is kept:
// printable ASCII as itself, the rest as \u00XX (or \" \\ \n \r \t).
std::string json_string(std::string_view text);

}  // namespace sim

/*
 * Splits, parses, escapes and reads text with functions that keep no state between calls. The
 * parsers report bad input as nullopt and leave the wording to the caller, whereas reading a file
 * throws InputError. Words come back as views into the caller's buffer, so the line must outlive
 * them. Of the two escapers, one decodes UTF-8 to let whole characters through, and the other
 * works byte by byte and shows only ASCII as itself.
 */
#include "sim/text_util.h"

#include "sim/json.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "sim/input_error.h"

namespace sim {

std::vector<std::string_view> split_words(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++i;
      continue;
    }
    // Only a '#' where a word would begin gets here, so `a#b` stays one word, as does a '#' within
    // quotes.
    if (c == '#') break;
    const std::size_t start = i;
    bool quoted = false;
    while (i < line.size()) {
      const char d = line[i];
      if (d == '"') quoted = !quoted;
      if (!quoted && (d == ' ' || d == '\t' || d == '\r' || d == '\n')) break;
      ++i;
    }
    words.push_back(line.substr(start, i - start));
  }
  return words;
}

std::optional<std::string_view> unquote(std::string_view word) {
  // The size test comes first: a lone quote is both the first and the last character, and front()
  // on an empty view is undefined.
  if (word.size() < 2 || word.front() != '"' || word.back() != '"') return std::nullopt;
  return word.substr(1, word.size() - 2);
}

std::optional<std::int64_t> parse_int(std::string_view word) {
  std::int64_t value = 0;
  const char* first = word.data();
  const char* last = word.data() + word.size();
  if (!word.empty() && word.front() == '+') ++first;
  const auto [ptr, ec] = std::from_chars(first, last, value);
  if (word.empty() || ec != std::errc{} || ptr != last) return std::nullopt;
  return value;
}

std::optional<std::int64_t> parse_micros(std::string_view word) {
  const std::size_t dot = word.find('.');
  const std::string_view whole = word.substr(0, dot);
  const std::string_view fraction = dot == std::string_view::npos ? std::string_view{} : word.substr(dot + 1);
  if (whole.empty() && fraction.empty()) return std::nullopt;
  if (fraction.size() > 6) return std::nullopt;
  std::int64_t value = 0;
  for (char c : whole) {
    if (c < '0' || c > '9') return std::nullopt;
    if (value > std::numeric_limits<std::int64_t>::max() / 10'000'000) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  std::int64_t frac = 0;
  // Six rounds whatever the length, so a short fraction is padded with zeros: "2.5" takes frac
  // from 5 through 50 to 500'000. Longer fractions were refused above, not rounded.
  for (std::size_t k = 0; k < 6; ++k) {
    frac *= 10;
    if (k < fraction.size()) {
      const char c = fraction[k];
      if (c < '0' || c > '9') return std::nullopt;
      frac += c - '0';
    }
  }
  if (dot != std::string_view::npos && fraction.empty() && whole.empty()) return std::nullopt;
  return value * 1'000'000 + frac;
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() * 3);
  static constexpr char kDigits[] = "0123456789abcdef";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) out += ' ';
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0xF];
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> parse_hex(std::string_view text) {
  std::vector<std::uint8_t> bytes;
  // The first digit of a pair waits here; -1 means none is pending. "65" stores 6, then pushes 6 *
  // 16 + 5 = 0x65. Empty text gives an empty vector, not nullopt.
  int high = -1;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == ',') {
      if (high >= 0) return std::nullopt;  // a lone digit
      continue;
    }
    const int d = digit(c);
    if (d < 0) return std::nullopt;
    if (high < 0) {
      high = d;
    } else {
      bytes.push_back(static_cast<std::uint8_t>(high * 16 + d));
      high = -1;
    }
  }
  if (high >= 0) return std::nullopt;
  return bytes;
}

std::string json_string(std::string_view text) { return json_line(Json(latin1_to_utf8(text))); }

namespace {

// The length of the well-formed UTF-8 sequence at the start of `text` and its
// code point, or 0 when the bytes there are not one.
std::pair<std::size_t, std::uint32_t> utf8_char(std::string_view text) {
  // `text` must hold at least one byte. Leads 0xC0 and 0xC1 get length 0 because they could only
  // start overlong forms of ASCII.
  const auto lead = static_cast<std::uint8_t>(text[0]);
  const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
  if (length == 0 || lead > 0xF4 || length > text.size()) return {0, 0};
  // The mask keeps the lead's payload bits: 0x1F, 0x0F or 0x07 for two, three or four bytes. E2 82
  // AC gives 2, then 0x82, then 0x20AC.
  std::uint32_t code = lead & (0x3Fu >> (length - 1));
  for (std::size_t k = 1; k < length; ++k) {
    const auto c = static_cast<std::uint8_t>(text[k]);
    if ((c & 0xC0) != 0x80) return {0, 0};
    code = code << 6 | (c & 0x3Fu);
  }
  // The smallest code point that needs each length, indexed by length. E0 80 80 decodes to 0,
  // below 0x800, and is refused as overlong; surrogates are refused too.
  constexpr std::uint32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kShortest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {0, 0};
  return {length, code};
}

constexpr std::uint32_t kLastC1Control = 0x9F;
constexpr std::uint32_t kByteOrderMark = 0xFEFF;
constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

std::string printable(std::string_view text, Backslash backslash) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<std::uint8_t>(text[i]);
    if (c >= 0x20 && c < 0x7F) {
      if (c == '\\' && backslash == Backslash::escape) out += '\\';
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    switch (c) {
      case '\0': out += "\\0"; ++i; continue;
      case '\t': out += "\\t"; ++i; continue;
      case '\n': out += "\\n"; ++i; continue;
      case '\r': out += "\\r"; ++i; continue;
      default: break;
    }
    const auto [length, code] = c >= 0x80 ? utf8_char(text.substr(i)) : std::pair<std::size_t, std::uint32_t>{0, 0};
    if (length == 0) {
      out += fmt::format("\\x{:02x}", c);
      // Skips one byte only, so a character that starts right after a broken one is still
      // recognised.
      ++i;
    } else if (code <= kLastC1Control || code == kByteOrderMark) {
      out += fmt::format("\\u{:04x}", code);
      i += length;
    } else {
      out += text.substr(i, length);
      i += length;
    }
  }
  return out;
}

std::string quote_word(std::string_view word, std::size_t limit) {
  if (word.size() <= limit) return "'" + std::string(word) + "'";
  return fmt::format("'{}...' ({} bytes)", word.substr(0, limit), word.size());
}

std::size_t edit_distance(std::string_view a, std::string_view b) {
  if (a.size() > 64) return a.size();  // no name is that long
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      // Swapping two neighbours costs 1 on top of d[i - 2][j - 2]: "ab" to "ba" gives 1, where two
      // replacements would give 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

std::string read_text_file(const std::string& path) {
  if (std::filesystem::is_directory(path)) throw InputError(path, 0, "is a directory, not a file");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw InputError(path, 0, "cannot read the file");
  std::ostringstream content;
  // An empty file sets failbit on `content`, since nothing was inserted, but str() still gives the
  // empty text.
  content << in.rdbuf();
  std::string text = content.str();
  if (text.starts_with(kUtf8ByteOrderMark)) text.erase(0, kUtf8ByteOrderMark.size());
  return text;
}

// A tab becomes \x09, and a UTF-8 character one \xNN for each of its bytes. Backslashes are not
// doubled, so the result cannot be turned back with certainty.
std::string visible(std::string_view text) {
  std::string out;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c < 0x20 || c >= 0x7F) {
      out += fmt::format("\\x{:02x}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace sim

/*
 * Converts between the bytes on gdb's connection and packet data, with the hex forms the data
 * uses. Incoming bytes go through a small state machine that lives across calls, so a packet may
 * arrive in any number of pieces. It hands data on still escaped, and unescape is a separate step
 * for binary content. Outgoing data is escaped and summed in one pass. The hex readers answer
 * nullopt for malformed input instead of a partial value.
 */
#include "sim/gdb/packet.h"

#include <cstdio>

namespace gdb {

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr char kDigits[] = "0123456789abcdef";

}  // namespace

std::optional<Received> PacketReader::take(std::uint8_t byte) {
  switch (state_) {
    case State::kIdle:
      if (byte == '$') {
        state_ = State::kData;
        data_.clear();
        too_long_ = false;
        sum_ = 0;
      } else if (byte == 0x03) {
        // Only between packets is 0x03 an interrupt; inside one it is data, as binary content may
        // hold that byte.
        return Received{Received::Kind::kInterrupt, {}};
      }
      return std::nullopt;
    case State::kData:
      if (byte == '#') {
        state_ = State::kCheck1;
        return std::nullopt;
      }
      if (byte == '$') {  // a packet begun again: the one before was cut off
        data_.clear();
        too_long_ = false;
        sum_ = 0;
        return std::nullopt;
      }
      // Summed modulo 256 over the bytes as sent, escapes included: `OK` is 0x4f + 0x4b = 0x9a, so
      // the packet is `$OK#9a`.
      sum_ = static_cast<std::uint8_t>(sum_ + byte);
      if (data_.size() < kMaxPacket) {
        data_.push_back(static_cast<char>(byte));
      } else {
        // Reading goes on to the `#` without storing, so that the rest of the packet is not taken
        // for input between packets.
        too_long_ = true;
      }
      return std::nullopt;
    case State::kCheck1:
      // A bad digit is kept as -1 and judged after the second one, so both checksum characters are
      // consumed either way.
      check_ = hex_digit(static_cast<char>(byte));
      state_ = State::kCheck2;
      return std::nullopt;
    case State::kCheck2: {
      state_ = State::kIdle;
      const int low = hex_digit(static_cast<char>(byte));
      const bool good = check_ >= 0 && low >= 0 && (check_ << 4 | low) == sum_ && !too_long_;
      if (!good) return Received{Received::Kind::kBadPacket, {}};
      // The move leaves data_ unspecified, which is fine because the next `$` clears it.
      return Received{Received::Kind::kPacket, std::move(data_)};
    }
  }
  return std::nullopt;
}

std::vector<Received> PacketReader::take_all(std::string_view bytes) {
  std::vector<Received> out;
  for (const char c : bytes) {
    if (auto r = take(static_cast<std::uint8_t>(c))) out.push_back(std::move(*r));
  }
  return out;
}

std::string frame(std::string_view data) {
  std::string out = "$";
  std::uint8_t sum = 0;
  const auto put = [&](char c) {
    out.push_back(c);
    sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(c));
  };
  for (const char c : data) {
    // `*` is escaped because gdb would read it as a run-length mark. `a*` goes out as `a`, `}`,
    // 0x0a, with checksum e8.
    if (c == '#' || c == '$' || c == '}' || c == '*') {
      put('}');
      put(static_cast<char>(c ^ 0x20));
    } else {
      put(c);
    }
  }
  out.push_back('#');
  out.push_back(kDigits[sum >> 4]);
  out.push_back(kDigits[sum & 0xF]);
  return out;
}

std::optional<std::string> unescape(std::string_view data) {
  std::string out;
  out.reserve(data.size());
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (data[i] != '}') {
      out.push_back(data[i]);
      continue;
    }
    // Steps onto the escaped byte, so an escaped `}` is not taken for the start of another escape.
    if (++i == data.size()) return std::nullopt;
    out.push_back(static_cast<char>(data[i] ^ 0x20));
  }
  return out;
}

std::string to_hex(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    // char may be signed, and a negative value would index outside the digit table.
    const auto b = static_cast<std::uint8_t>(c);
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xF]);
  }
  return out;
}

std::optional<std::string> from_hex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = hex_digit(hex[i]);
    const int low = hex_digit(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<char>(high << 4 | low));
  }
  return out;
}

std::optional<std::uint64_t> parse_hex(std::string_view hex) {
  // Sixteen digits fill 64 bits exactly, so the shifts below cannot push any out.
  if (hex.empty() || hex.size() > 16) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : hex) {
    const int d = hex_digit(c);
    if (d < 0) return std::nullopt;
    value = value << 4 | static_cast<std::uint64_t>(d);
  }
  return value;
}

std::string le32_hex(std::uint32_t value) {
  char text[9];
  // Lowest byte first: 0x08000131 becomes `31010008`.
  std::snprintf(text, sizeof text, "%02x%02x%02x%02x", value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF,
                value >> 24);
  return text;
}

std::optional<std::uint32_t> parse_le32_hex(std::string_view hex) {
  const auto bytes = from_hex(hex);
  if (!bytes || bytes->size() != 4) return std::nullopt;
  std::uint32_t value = 0;
  // Starts at the last byte, the most significant, undoing le32_hex.
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<std::uint8_t>((*bytes)[static_cast<std::size_t>(i)]);
  return value;
}

}  // namespace gdb

// gdb's remote serial protocol on the wire: packets `$DATA#CS` with their
// two-digit checksum, the acknowledgements `+` and `-`, and the interrupt
// byte 0x03 (Ctrl-C) between packets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gdb {

// Longest packet data taken (the size qSupported announces); a longer
// packet is dropped whole and answered with `-`.
inline constexpr std::size_t kMaxPacket = 16384;

// What one byte of input completed.
struct Received {
  enum class Kind : std::uint8_t { kPacket, kInterrupt, kBadPacket };
  Kind kind;
  std::string data;  // kPacket: the packet's data, `}` escapes and run-lengths as sent (see unescape)
};

// Reads the byte stream from gdb. Bytes outside a packet other than 0x03
// (acknowledgements, noise) are ignored; a packet whose checksum does not
// match, or that is longer than kMaxPacket, is a kBadPacket (answer `-`).
class PacketReader {
 public:
  std::optional<Received> take(std::uint8_t byte);
  // Every event `bytes` completes, in order.
  std::vector<Received> take_all(std::string_view bytes);

 private:
  enum class State : std::uint8_t { kIdle, kData, kCheck1, kCheck2 };
  State state_ = State::kIdle;
  std::string data_;
  bool too_long_ = false;
  std::uint8_t sum_ = 0;
  int check_ = 0;
};

// The packet as sent: `$`, the data with `#`, `$`, `}` and `*` escaped, `#`
// and the checksum.
std::string frame(std::string_view data);

// Binary data of an X packet as sent: `}` escapes undone. nullopt when the
// data ends in a lone `}`.
std::optional<std::string> unescape(std::string_view data);

// Hex helpers of the protocol.
std::string to_hex(std::string_view bytes);
std::optional<std::string> from_hex(std::string_view hex);
// A number in hex (at most 16 digits, no sign), or nullopt.
std::optional<std::uint64_t> parse_hex(std::string_view hex);
// A 32-bit value as the target sends registers: four bytes, little-endian, in hex.
std::string le32_hex(std::uint32_t value);
std::optional<std::uint32_t> parse_le32_hex(std::string_view hex);

}  // namespace gdb

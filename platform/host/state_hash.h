// A 64-bit digest of the state of a run, to tell whether two runs of the
// same scenario are in the same state at the same instant (a fault campaign
// stops a case once it is). Each part of the twin adds what it holds: the
// same state gives the same digest on every machine, and a different state
// almost surely a different one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <type_traits>

namespace simchip {

class StateHash {
 public:
  // Adds raw bytes: whole words at a time, the tail padded with zeros and
  // its length mixed in.
  void bytes(const void* data, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    std::size_t n = size;
    for (; n >= 8; n -= 8, p += 8) {
      std::uint64_t word;
      std::memcpy(&word, p, 8);
      mix(word);
    }
    std::uint64_t tail = 0;
    std::memcpy(&tail, p, n);
    mix(tail ^ (static_cast<std::uint64_t>(size) << 56));
  }

  // A scalar, an enum or an array of them. Never a struct: its padding bytes
  // are not part of its state.
  template <class T>
    requires(std::is_arithmetic_v<T> || std::is_enum_v<T>)
  void value(T v) {
    if constexpr (std::is_floating_point_v<T>) {
      if (v == 0) v = 0;  // +0 and -0 are the same state
    }
    std::uint64_t word = 0;
    std::memcpy(&word, &v, sizeof v);
    mix(word);
  }
  template <class T>
    requires(std::is_arithmetic_v<T> || std::is_enum_v<T>)
  void values(std::span<const T> vs) {
    value(vs.size());
    bytes(vs.data(), vs.size_bytes());
  }
  void text(std::string_view s) { bytes(s.data(), s.size()); }

  std::uint64_t digest() const { return finish(state_); }

 private:
  // One round of a multiply-xorshift mix (splitmix64's finaliser) per word.
  static std::uint64_t finish(std::uint64_t x) {
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBull;
    return x ^ (x >> 31);
  }
  void mix(std::uint64_t word) { state_ = finish(state_ ^ word) + 0x9E3779B97F4A7C15ull; }

  std::uint64_t state_ = 0x243F6A8885A308D3ull;
};

}  // namespace simchip

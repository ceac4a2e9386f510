// The lines of a VCD file's value changes: time stamps and the values of
// one-bit wires, bit vectors and reals, each signal named by a code of one
// printable character. Each function stores its line at `out` and returns
// the line's end; the caller gives it room for the longest line.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace sim::vcd {

// The identifier code of the signal at `index` (0 to 93).
constexpr char code(int index) { return static_cast<char>('!' + index); }

// The room a time stamp needs, and a value of any of the kinds below (a
// vector of up to 64 bits, a real of up to 24 characters).
inline constexpr std::size_t kTimeRoom = 32;
inline constexpr std::size_t kValueRoom = 68;

// "#<t>\n", t in decimal without leading zeros.
char* put_time(char* out, std::uint64_t t);
// "<0 or 1><code>\n".
inline char* put_bit(char* out, int index, bool level) {
  out[0] = level ? '1' : '0';
  out[1] = code(index);
  out[2] = '\n';
  return out + 3;
}
// "b<bits as `width` binary digits> <code>\n".
char* put_vector(char* out, int index, std::uint64_t bits, int width);
// "r<value with six decimals> <code>\n".
char* put_real(char* out, int index, double value);

// Time stamps for times that mostly come close together: the text of all
// but the last five digits is kept from the last time that had them, and a
// time with the same ones is that text and five digits. Any time, in any
// order, gives put_time()'s text.
class TimeStamps {
 public:
  // The whole head buffer is copied, a fixed size that compiles to a few
  // stores, and the text goes on from the head's length.
  char* put(char* out, std::uint64_t t) {
    if (t < base_ || t - base_ >= kLow || head_length_ == 0) return put_new(out, t);
    std::memcpy(out, head_, sizeof head_);
    out += head_length_;
    const auto digits = static_cast<unsigned>(t - base_);
    out[0] = static_cast<char>('0' + digits / 10'000);
    std::memcpy(out + 1, &kDigitPairs[2 * (digits / 100 % 100)], 2);
    std::memcpy(out + 3, &kDigitPairs[2 * (digits % 100)], 2);
    out[5] = '\n';
    return out + 6;
  }

 private:
  static constexpr std::uint64_t kLow = 100'000;
  // "00", "01", ... "99".
  static constexpr std::array<char, 200> kDigitPairs = [] {
    std::array<char, 200> pairs{};
    for (int i = 0; i < 100; ++i) {
      pairs[2 * i] = static_cast<char>('0' + i / 10);
      pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
    return pairs;
  }();

  // put_time(), its head kept.
  char* put_new(char* out, std::uint64_t t);

  // The times from base_ to base_ + kLow - 1 have the kept text, if any
  // (a time below kLow has none).
  std::uint64_t base_ = 0;
  std::size_t head_length_ = 0;  // 0 for none
  char head_[kTimeRoom] = {};  // '#' and the digits of high_
};

}  // namespace sim::vcd

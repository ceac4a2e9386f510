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
// time with the same ones is that text and five digits; a time with the
// next ones counts the kept text up. Any time, in any order, gives
// put_time()'s text.
class TimeStamps {
 public:
  TimeStamps() {
    char line[kTimeRoom];
    put_new(line, kLastBase);
  }

  // The whole head buffer is copied, a fixed size that compiles to a few
  // stores, and the text goes on from the head's length.
  char* put(char* out, std::uint64_t t) {
    if (t - base_ >= kLow) {
      // A time in the step after the head's has the head counted up.
      if (t - base_ >= 2 * kLow || !next_head()) return put_new(out, t);
    }
    std::memcpy(out, head_, sizeof head_);
    out += head_length_;
    // The last five digits: two from a pair, three and '\n' from a line end.
    const auto low = static_cast<unsigned>(t - base_);
    std::memcpy(out, kDigitPairs[low / 1000].data(), 2);
    std::memcpy(out + 2, kLineEnds[low % 1000].data(), 4);
    return out + 6;
  }

 private:
  static constexpr std::uint64_t kLow = 100'000;
  // "00" to "99", and "000\n" to "999\n".
  static constexpr auto kDigitPairs = [] {
    std::array<std::array<char, 2>, 100> pairs{};
    for (int i = 0; i < 100; ++i) pairs[i] = {static_cast<char>('0' + i / 10), static_cast<char>('0' + i % 10)};
    return pairs;
  }();
  static constexpr auto kLineEnds = [] {
    std::array<std::array<char, 4>, 1000> ends{};
    for (int i = 0; i < 1000; ++i) {
      ends[i] = {static_cast<char>('0' + i / 100), static_cast<char>('0' + i / 10 % 10), static_cast<char>('0' + i % 10),
                 '\n'};
    }
    return ends;
  }();

  // The largest base kept, the head kept until a time has another. Every
  // base is at most 2^64 - 2 * kLow, so for a time below the base (every
  // time below kLow is), t - base_ wraps around to 2^64 - base_ + t, which
  // is 2 * kLow or more: the time gets a head of its own, as a time two
  // steps or more above the base does.
  static constexpr std::uint64_t kLastBase = (~std::uint64_t{0} - 2 * kLow + 1) / kLow * kLow;

  // put_time(), its head kept if it has one (a time below kLow has none)
  // and its base is at most kLastBase.
  char* put_new(char* out, std::uint64_t t);
  // Counts the kept head up to the next base; false, the head as it was, if
  // its digits are all nines (the next head is one digit longer) or it is
  // kLastBase's.
  bool next_head();

  // The times from base_ to base_ + kLow - 1 have the kept text.
  std::uint64_t base_ = 0;
  std::size_t head_length_ = 0;
  // '#' and the digits of base_ / kLow: at most 15 (the largest time has 20).
  char head_[16] = {};
};

}  // namespace sim::vcd

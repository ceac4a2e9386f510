/*
 * Formats each line straight into the caller's buffer, with no terminating zero, and renews the
 * kept head when TimeStamps::put() cannot use it as it stands.
 */
#include "sim/vcd_text.h"

#include <fmt/format.h>

#include <charconv>

namespace sim::vcd {

char* put_time(char* out, std::uint64_t t) {
  out[0] = '#';
  char* const end = std::to_chars(out + 1, out + kTimeRoom, t).ptr;
  *end = '\n';
  return end + 1;
}

char* put_vector(char* out, int index, std::uint64_t bits, int width) {
  return fmt::format_to_n(out, kValueRoom, "b{:0{}b} {}\n", bits, width, code(index)).out;
}

char* put_real(char* out, int index, double value) {
  return fmt::format_to_n(out, kValueRoom, "r{:.6f} {}\n", value, code(index)).out;
}

char* TimeStamps::put_new(char* out, std::uint64_t t) {
  char* const end = put_time(out, t);
  if (t >= kLow && t - t % kLow <= kLastBase) {
    base_ = t - t % kLow;
    // Leaves out five digits and the newline: 1234567 gives a line of 9 characters, so the head is
    // "#12" and base_ 1200000.
    head_length_ = static_cast<std::size_t>(end - out) - 6;
    std::memcpy(head_, out, head_length_);
  }
  return end;
}

bool TimeStamps::next_head() {
  if (base_ == kLastBase) return false;
  // Carries as in decimal addition: "#199" becomes "#200". With all nines the scan stops at '#',
  // before anything has changed.
  std::size_t i = head_length_ - 1;
  while (head_[i] == '9') --i;
  if (head_[i] == '#') return false;
  ++head_[i];
  std::memset(head_ + i + 1, '0', head_length_ - i - 1);
  base_ += kLow;
  return true;
}

}  // namespace sim::vcd

// "[#####.....] 120/400 cases, 35.2 cases/s, 8 s left" on a terminal,
// redrawn in place: the campaign's and the sweep's progress.
#pragma once

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>

namespace campaign {

// Speed and time left come from the average since construction, so create the bar when the work
// starts.
class ProgressBar {
 public:
  ProgressBar(std::ostream& out, std::uint64_t total, std::string unit = "cases")
      : out_(out), total_(total), unit_(std::move(unit)), start_(Clock::now()) {}
  // `done` must not exceed the total, since the subtractions below are unsigned.
  void update(std::uint64_t done) {
    const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
    const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
    const std::size_t width = 30;
    // 120 of 400 fills 120 * 30 / 400 = 9 places; a total of 0 shows a full bar instead of
    // dividing by it.
    const std::size_t filled = total_ == 0 ? width : static_cast<std::size_t>(done * width / total_);
    const std::string left = rate > 0 ? fmt::format("{:.0f} s left", static_cast<double>(total_ - done) / rate) : "";
    // The trailing spaces cover the end of a longer previous line.
    out_ << fmt::format("\r[{}{}] {}/{} {}, {:.1f} {}/s, {}   ", std::string(filled, '#'),
                        std::string(width - filled, '.'), done, total_, unit_, rate, unit_, left)
         << std::flush;
  }
  void finish() { out_ << "\n"; }

 private:
  using Clock = std::chrono::steady_clock;
  std::ostream& out_;
  std::uint64_t total_;
  std::string unit_;
  Clock::time_point start_;
};

}  // namespace campaign

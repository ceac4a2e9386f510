// A case's scenario: the campaign's scenario with every line at its absolute
// time (repeat blocks unrolled, `+T` resolved), so that the fault's line and
// the operator's extra lines go in at their times without moving any other.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace campaign {

class CaseScenario {
 public:
  // Reads `text` as dosing-sim would; throws sim::InputError as it does.
  static CaseScenario from_text(std::string_view text, const std::string& origin);

  // Adds an action (its text without the time) at `at_us`, after the lines
  // already at that time.
  void add(std::uint64_t at_us, std::string action);
  std::string text() const;

  std::uint64_t end_us() const { return end_us_; }
  // The first key press of the scenario's operator ("operator hold ..."),
  // or 0 without one.
  std::uint64_t first_hold_us() const { return first_hold_us_; }
  // The operator's hold to repeat when the operator presses the key again
  // ("operator hold until level 122 then 1s"); empty without one.
  const std::string& hold() const { return hold_; }

 private:
  struct Line {
    std::uint64_t at_us;
    std::string action;
  };
  std::vector<Line> lines_;
  std::uint64_t end_us_ = 0;
  std::uint64_t first_hold_us_ = 0;
  std::string hold_;
  bool crystal_fails_ = false;
};

// "12345us": a time as the scenario reads it.
std::string scenario_time(std::uint64_t us);

}  // namespace campaign

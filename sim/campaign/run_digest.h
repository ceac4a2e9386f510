// What the campaign reads from a run's JSON Lines trace: the actuator lines'
// history, the key, the tank, the resets and the controller's activity.
#pragma once

#include <algorithm>
#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace campaign {

// An actuator of the plant, or the error lamp.
enum class Output : std::uint8_t { pump, coarse, fine, blowout, lamp };
inline constexpr int kOutputCount = 5;

struct OutputChange {
  std::uint64_t t_us;
  Output output;
  bool on;
  friend bool operator==(const OutputChange&, const OutputChange&) = default;
};

struct KeyChange {
  std::uint64_t t_us;
  bool pressed;
};

struct RunDigest {
  std::vector<OutputChange> outputs;  // after power-on, in time order
  std::vector<KeyChange> key;         // likewise
  std::vector<std::uint64_t> resets;  // the chip's resets
  double final_litres = 0;
  double peak_litres = 0;
  std::uint64_t last_activity_us = 0;  // the last display command or output change
  std::uint64_t end_us = 0;            // the last record
};

// Builds a digest from a run's records in the trace's order (by time, equal
// times as they were reported), as the trace file or a run's events give them.
class DigestBuilder {
 public:
  // A record of any kind at `t_us` (the kinds below count as one too).
  void record(std::uint64_t t_us) { d_.end_us = std::max(d_.end_us, t_us); }
  void command(std::uint64_t t_us);
  void tank(std::uint64_t t_us, double litres);
  void reset(std::uint64_t t_us);
  // A plant line's level; those at power-on (time 0) are not changes.
  void pin(std::uint64_t t_us, std::string_view name, bool value);
  const RunDigest& digest() const { return d_; }
  RunDigest take() { return std::move(d_); }

 private:
  RunDigest d_;
};

// Reads a trace; throws std::runtime_error for a line that is no record.
RunDigest read_digest(std::istream& trace);
RunDigest read_digest_file(const std::string& path);

std::optional<Output> output_named(std::string_view name);
std::string_view name_of(Output output);

}  // namespace campaign

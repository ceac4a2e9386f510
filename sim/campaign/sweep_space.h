// A dosing-accuracy sweep: the plant parameters it varies (a grid of the
// values a sweep file lists, or a seeded random sample within their ranges),
// and the scenario of one point: N consecutive dosing cycles at those
// parameters, the firmware running through all of them so that the
// after-run offset carries from cycle to cycle as on the station.
// sim/sweeps/README.md describes the sweep file.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace campaign {

enum class Param : std::uint8_t { coarse, fine, line, blowout, close, rundown, lag, noise };
inline constexpr int kParamCount = 8;

struct ParamInfo {
  std::string_view name;  // as the sweep file and the results name it
  std::string_view unit;
  double fallback;        // the plant's default
};
const std::array<ParamInfo, kParamCount>& param_infos();
const ParamInfo& info(Param p);

using ParamValues = std::array<double, kParamCount>;

struct Sweep {
  std::string origin;       // the file, for messages
  std::string description;  // its comment lines at the top
  std::uint64_t cycles = 30;
  double target = 122;      // litres
  double tolerance = 1;     // litres: the report's region where every fill is this close
  std::uint64_t seed = 1;   // of the random sample and of the points' flow noise
  std::optional<std::uint64_t> sample;  // that many random points instead of the grid
  std::array<std::vector<double>, kParamCount> values;  // empty: the plant's default

  // Reads a sweep file's text; throws sim::InputError naming the line.
  static Sweep parse(std::string_view text, const std::string& origin);
  // The parameters that take more than one value.
  std::vector<Param> swept() const;
};

struct Point {
  std::uint64_t id = 0;
  ParamValues at{};
  std::uint64_t noise_seed = 1;
};

// Every point of the grid (the last parameter varying fastest), or the
// random sample.
std::vector<Point> points(const Sweep& sweep);

// The virtual time one cycle takes at a point (seconds): the longest fill at
// its flows with room for the noise, the delays and the blow-out.
struct CycleTimes {
  double release_s;  // the key is let go at the latest then
  double length_s;   // the next cycle starts then
};
CycleTimes cycle_times(const ParamValues& at);

// The scenario of a point: its plant, then `cycles` cycles from an emptied
// tank, the operator holding the key until the tank holds `target` litres
// and letting go a second later (or at the cycle's latest release), each
// cycle ending with a check of the tank that the run reads as its final
// volume.
std::string point_scenario(const Point& point, double target, std::uint64_t cycles);

}  // namespace campaign

/*
 * Reads a sweep file, expands it into points and writes the scenario that measures a point.
 * Sweep::parse gathers a list of values for each parameter, and points() turns the lists into a
 * full grid or, when a sample is asked for, into random draws between their extremes.
 * point_scenario then lays out the cycles, with cycle_times estimating how long a fill needs.
 * Parameters are addressed by the integer value of Param throughout, so the tables here must share
 * its order.
 */
#include "sim/campaign/sweep_space.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "sim/input_error.h"

namespace campaign {

namespace {

// The most a value may be: the plant's limits (10,000 l/s and l, 1,000 s, 50 %).
constexpr std::array<double, kParamCount> kMaxValue = {10000, 10000, 10000, 10000, 1000, 1000, 1000, 50};
constexpr std::uint64_t kMaxCycles = 10'000;
// Caps both the size of a sample and the size of a grid.
constexpr std::uint64_t kMaxPoints = 1'000'000;

// The whole word must be consumed, so "1.5l" gives no value. from_chars also accepts "inf" and
// "nan", which isfinite turns away.
std::optional<double> number(std::string_view word) {
  double v = 0;
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), v);
  if (error != std::errc() || end != word.data() + word.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// The words are views into the line and hold only as long as its text does. Counting a carriage
// return as a separator lets files with CRLF line ends parse alike.
std::vector<std::string_view> words_of(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t pos = 0;
  while (pos < line.size()) {
    const std::size_t start = line.find_first_not_of(" \t\r", pos);
    if (start == std::string_view::npos) break;
    const std::size_t end = std::min(line.find_first_of(" \t\r", start), line.size());
    words.push_back(line.substr(start, end - start));
    pos = end;
  }
  return words;
}

// splitmix64: the same seed gives the same sample everywhere.
class Draws {
 public:
  explicit Draws(std::uint64_t seed) : state_(seed) {}
  double uniform() {  // [0, 1)
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    z ^= z >> 31;
    // The top 53 bits fill a double's precision exactly. The largest value is (2^53 - 1) / 2^53,
    // which stays below 1.
    return static_cast<double>(z >> 11) * 0x1.0p-53;
  }

 private:
  std::uint64_t state_;
};

}  // namespace

// The number in each row is the fallback that points() uses when the sweep file does not name the
// parameter. Rows must stay in the order of Param and kMaxValue, since all three share an index.
const std::array<ParamInfo, kParamCount>& param_infos() {
  static const std::array<ParamInfo, kParamCount> infos = {{
      {"coarse", "l/s", 2.0},
      {"fine", "l/s", 0.5},
      {"line", "l", 0.3},
      {"blowout", "l/s", 0.25},
      {"close", "s", 0.0},
      {"rundown", "s", 0.0},
      {"lag", "s", 0.0},
      {"noise", "%", 0.0},
  }};
  return infos;
}

const ParamInfo& info(Param p) { return param_infos()[static_cast<int>(p)]; }

Sweep Sweep::parse(std::string_view text, const std::string& origin) {
  Sweep sweep;
  sweep.origin = origin;
  bool in_header = true;
  int number_of_line = 0;
  std::size_t pos = 0;
  // The <= lets a last line without a line break through. The last step sets pos to size + 1,
  // which ends the loop.
  while (pos <= text.size()) {
    const std::size_t end = std::min(text.find('\n', pos), text.size());
    const std::string_view raw = text.substr(pos, end - pos);
    pos = end + 1;
    ++number_of_line;
    const std::size_t hash = raw.find('#');
    // Comment lines at the top form the description. It ends at the first setting or at a blank
    // line after some text; blank lines ahead of the first comment do not end it.
    if (in_header && hash != std::string_view::npos && raw.find_first_not_of(" \t") == hash) {
      std::string_view comment = raw.substr(hash + 1);
      if (comment.starts_with(' ')) comment.remove_prefix(1);
      sweep.description += std::string(comment) + "\n";
      continue;
    }
    const auto words = words_of(raw.substr(0, hash));
    if (words.empty()) {
      if (!sweep.description.empty()) in_header = false;
      continue;
    }
    in_header = false;
    // Throws, and the code after each call relies on that: values are dereferenced without another
    // check.
    const auto fail = [&](const std::string& message) { throw sim::InputError(origin, number_of_line, message); };
    const std::string_view key = words[0];
    const auto one_number = [&](double min, double max) {
      if (words.size() != 2) fail(fmt::format("expected: {} NUMBER", key));
      const auto v = number(words[1]);
      if (!v || *v < min || *v > max) fail(fmt::format("bad {} '{}' ({} to {})", key, words[1], min, max));
      return *v;
    };
    // Reads through a double, so "1e3" is taken as 1000 and "30.5" is refused.
    const auto whole = [&](double min, double max) {
      const double v = one_number(min, max);
      if (v != std::floor(v)) fail(fmt::format("bad {} '{}' (a whole number)", key, words[1]));
      return static_cast<std::uint64_t>(v);
    };
    if (key == "cycles") {
      sweep.cycles = whole(1, kMaxCycles);
    } else if (key == "target") {
      sweep.target = one_number(1, 126);
    } else if (key == "tolerance") {
      sweep.tolerance = one_number(0, 100);
    } else if (key == "seed") {
      // The limit of 1e15 lies below 2^53, so a double holds each whole seed up to it exactly.
      sweep.seed = whole(0, 1e15);
    } else if (key == "sample") {
      sweep.sample = whole(1, kMaxPoints);
    } else {
      const auto found = std::find_if(param_infos().begin(), param_infos().end(),
                                      [&](const ParamInfo& p) { return p.name == key; });
      if (found == param_infos().end()) {
        std::string known = "cycles, target, tolerance, seed, sample";
        for (const ParamInfo& p : param_infos()) known += fmt::format(", {}", p.name);
        fail(fmt::format("unknown word '{}' ({})", key, known));
      }
      const int p = static_cast<int>(found - param_infos().begin());
      if (words.size() < 2) fail(fmt::format("expected: {} VALUE... or {} FIRST..LAST/COUNT ({})", key, key, found->unit));
      std::vector<double> values;
      const auto check = [&](std::string_view word, double v) {
        if (v < 0 || v > kMaxValue[p]) fail(fmt::format("bad {} '{}' (0 to {} {})", key, word, kMaxValue[p], found->unit));
        return v;
      };
      // Single values and ranges may be mixed on one line, and are appended in the order written.
      for (std::size_t i = 1; i < words.size(); ++i) {
        const std::string_view w = words[i];
        const std::size_t dots = w.find("..");
        if (dots == std::string_view::npos) {
          const auto v = number(w);
          if (!v) fail(fmt::format("bad {} '{}' (a number in {})", key, w, found->unit));
          values.push_back(check(w, *v));
          continue;
        }
        const std::size_t slash = w.find('/', dots);
        const auto first = number(w.substr(0, dots));
        const auto last = number(w.substr(dots + 2, slash == std::string_view::npos ? std::string_view::npos : slash - dots - 2));
        // A missing or unreadable count becomes 0, which the test below rejects along with 1. At
        // least 2 is needed because the spacing divides by n - 1.
        const double count = slash == std::string_view::npos ? 0 : number(w.substr(slash + 1)).value_or(0);
        if (!first || !last || count < 2 || count > 1000 || count != std::floor(count) || *last < *first) {
          fail(fmt::format("bad range '{}' (FIRST..LAST/COUNT, e.g. 0.25..1/4)", w));
        }
        // Checking the two ends is enough, as the values between them cannot leave that interval.
        check(w, *first);
        check(w, *last);
        const int n = static_cast<int>(count);
        // Both ends are included: 0.25..1/4 gives 0.25, 0.5, 0.75 and 1.
        for (int k = 0; k < n; ++k) values.push_back(*first + (*last - *first) * k / (n - 1));
      }
      // A parameter named on a second line replaces its earlier values rather than adding to them.
      sweep.values[p] = std::move(values);
    }
  }
  // A parameter without values counts as one, its fallback: 3 coarse flows and 4 line volumes make
  // 12 points. A sample has its own limit from parsing, so the grid's size does not matter then.
  std::uint64_t grid = 1;
  for (const auto& v : sweep.values) grid *= std::max<std::size_t>(1, v.size());
  if (!sweep.sample && grid > kMaxPoints) throw sim::InputError(origin, 0, fmt::format("{} points: at most {}", grid, kMaxPoints));
  // cycle_times divides by the fine flow, so 0 would give no finite fill time.
  const auto& fine = sweep.values[static_cast<int>(Param::fine)];
  if (std::any_of(fine.begin(), fine.end(), [](double f) { return f <= 0; })) {
    throw sim::InputError(origin, 0, "the fine flow must be above 0 (every fill ends on it)");
  }
  return sweep;
}

std::vector<Param> Sweep::swept() const {
  std::vector<Param> out;
  for (int p = 0; p < kParamCount; ++p) {
    // Counts listed values, not distinct ones: a parameter with a single value is fixed and gets
    // no column in the table.
    if (values[p].size() > 1) out.push_back(static_cast<Param>(p));
  }
  return out;
}

std::vector<Point> points(const Sweep& sweep) {
  std::vector<Point> out;
  if (sweep.sample) {
    Draws draws(sweep.seed);
    for (std::uint64_t id = 0; id < *sweep.sample; ++id) {
      Point point{id, {}, sweep.seed + id};
      for (int p = 0; p < kParamCount; ++p) {
        const auto& v = sweep.values[p];
        // An unlisted parameter takes its fallback without using a draw, so listing one more
        // parameter shifts the draws of those that follow.
        if (v.empty()) {
          point.at[p] = param_infos()[p].fallback;
          continue;
        }
        // Just the extremes matter to a sample: "coarse 1 2 4" draws anywhere from 1 to 4, with no
        // preference for 2.
        const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
        // Kept to 1/10000 of the unit, as the scenario writes it.
        point.at[p] = std::round((*lo + (*hi - *lo) * draws.uniform()) * 1e4) / 1e4;
      }
      out.push_back(point);
    }
    return out;
  }
  std::array<std::size_t, kParamCount> index{};
  for (std::uint64_t id = 0;; ++id) {
    Point point{id, {}, sweep.seed + id};
    for (int p = 0; p < kParamCount; ++p) {
      point.at[p] = sweep.values[p].empty() ? param_infos()[p].fallback : sweep.values[p][index[p]];
    }
    out.push_back(point);
    int p = kParamCount - 1;
    for (; p >= 0; --p) {
      if (++index[p] < std::max<std::size_t>(1, sweep.values[p].size())) break;
      index[p] = 0;
    }
    // p drops below 0 when every index has wrapped to 0, which means that the last combination is
    // already in the list. A sweep that names no parameter thus yields one point.
    if (p < 0) return out;
  }
}

// With the fallback values, both valves give 2.5 l/s and the fine one 0.5, so the fill is 1.03 *
// (38 + 56) + 1.5 = 98.32 s. The release is then at 98.4 s and the cycle lasts about 101.7 s.
CycleTimes cycle_times(const ParamValues& at) {
  const auto v = [&](Param p) { return at[static_cast<int>(p)]; };
  const double slow = 1 - v(Param::noise) / 100;  // the slowest a noisy flow may be
  const double both = (v(Param::coarse) + v(Param::fine)) * slow;
  const double fine = v(Param::fine) * slow;
  // 95 l with both valves and 28 l with the fine valve alone, with 3 % more
  // for the passes; the lag twice (the lines still show the last fill when
  // the tank is emptied, and they show the threshold late), the closing
  // time, the second the operator waits and half a second to spare.
  const double fill = 1.03 * (95 / both + 28 / fine) + 2 * v(Param::lag) + v(Param::close) + 1.5;
  // Rounded up to a tenth of a second, so that rounding cannot cut the fill short.
  const double release = std::ceil(fill * 10) / 10;
  // The blow-out or the after-run (3 s) from the release on, the run-on of
  // valve and pump, and the last pass.
  const double length = release + 3.3 + std::max(v(Param::close), v(Param::rundown));
  return CycleTimes{release, std::ceil(length * 10) / 10};
}

// run_sweep writes this text to the point's file and simulate_point parses the same text, so a
// replay runs the scenario that the sweep ran.
std::string point_scenario(const Point& point, double target, std::uint64_t cycles) {
  const auto v = [&](Param p) { return point.at[static_cast<int>(p)]; };
  // Whole microseconds, rounded rather than truncated, so that 98.4 s becomes 98400000us even if
  // the product falls just short.
  const auto us = [](double seconds) { return fmt::format("{}us", static_cast<std::uint64_t>(std::llround(seconds * 1e6))); };
  const CycleTimes times = cycle_times(point.at);
  std::string out = fmt::format("# point {} of a dosing-accuracy sweep: {} cycles\n\n", point.id, cycles);
  out += fmt::format("0 plant coarse {:.6f} l/s\n", v(Param::coarse));
  out += fmt::format("0 plant fine {:.6f} l/s\n", v(Param::fine));
  out += fmt::format("0 plant line {:.6f} l\n", v(Param::line));
  out += fmt::format("0 plant blowout {:.6f} l/s\n", v(Param::blowout));
  out += fmt::format("0 plant close {}\n", us(v(Param::close)));
  out += fmt::format("0 plant rundown {}\n", us(v(Param::rundown)));
  out += fmt::format("0 plant lag {}\n", us(v(Param::lag)));
  out += fmt::format("0 plant noise {:.6f} %\n", v(Param::noise));
  out += fmt::format("0 plant noise-seed {}\n", point.noise_seed);
  out += fmt::format("1s repeat {}\n", cycles);
  // Each repeat starts by emptying the tank, so the level at the end is that cycle's volume alone.
  out += "0 plant level 0\n";
  out += fmt::format("+0 operator hold until level {:.6f} then 1s\n", target);
  out += fmt::format("{} key release\n", us(times.release_s));
  // The wide range is there to raise an expectation event, at which CycleEnds reads the level. It
  // comes 1 ms before the cycle's end, ahead of the next repeat setting the level to 0.
  out += fmt::format("{} expect tank 0..10000 l\n", us(times.length_s - 0.001));
  out += fmt::format("{} done\n", us(times.length_s));
  out += "+0 end\n";
  return out;
}

}  // namespace campaign

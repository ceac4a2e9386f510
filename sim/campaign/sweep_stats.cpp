/*
 * Turns the cycles of one sweep point into statistics and an accuracy class. The table of limits
 * comes from JSON: the file is parsed and checked once, and an AccuracyClasses object then answers
 * from its own bands, factors and mean fraction. A limit is found by choosing the band for the
 * nominal mass, converting its value to litres and scaling it by the class factor. point_stats
 * goes through the cycles in order, because the offset is a running sum, and hands the collected
 * fills to the class test last.
 */
#include "sim/campaign/sweep_stats.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <stdexcept>

namespace campaign {

AccuracyClasses AccuracyClasses::load(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read the accuracy classes " + path);
  // With exceptions off, a syntax error gives a discarded value instead of a throw, so the message
  // below can name the path.
  const nlohmann::json j = nlohmann::json::parse(in, nullptr, false);
  if (j.is_discarded()) throw std::runtime_error(path + " is no JSON");
  try {
    return from_json(j);
  } catch (const std::exception& e) {
    throw std::runtime_error(path + ": " + e.what());
  }
}

AccuracyClasses AccuracyClasses::from_json(const nlohmann::json& j) {
  AccuracyClasses c;
  try {
    c.source_ = fmt::format("{}, edition {}: {}", j.at("document").get<std::string>(), j.at("edition").get<std::string>(),
                            j.at("table").get<std::string>());
    c.factors_ = j.at("class_factors").get<std::vector<double>>();
    c.mean_fraction_ = j.at("mean_fraction").get<double>();
    for (const auto& b : j.at("mpd")) {
      Band band;
      // at() throws if the key is absent, which the const operator[] would not catch; a null
      // leaves the band without an upper bound.
      if (!b.at("up_to_g").is_null()) band.up_to_g = b["up_to_g"].get<double>();
      const std::string unit = b.at("unit").get<std::string>();
      if (unit != "percent" && unit != "g") throw std::runtime_error("unit '" + unit + "' (percent or g)");
      band.percent = unit == "percent";
      band.initial = b.at("initial").get<double>();
      band.in_service = b.at("in_service").get<double>();
      c.bands_.push_back(band);
    }
  } catch (const nlohmann::json::exception& e) {
    throw std::runtime_error(std::string("no table of accuracy classes: ") + e.what());
  }
  // Emptiness is tested first because back() needs an element. An open last band means the search
  // in band() finds a match for large masses too.
  if (c.bands_.empty() || c.bands_.back().up_to_g) throw std::runtime_error("the last band must take every larger mass");
  // Ascending order makes the first factor that passes in reached() the smallest one.
  std::sort(c.factors_.begin(), c.factors_.end());
  return c;
}

// The first match in the table's order wins and a bound belongs to its own band: 122 litres are
// 122000 g, which a band up to 122000 still takes.
const AccuracyClasses::Band& AccuracyClasses::band(double nominal_litres) const {
  const double grams = nominal_litres * 1000;
  for (const Band& b : bands_) {
    if (!b.up_to_g || grams <= *b.up_to_g) return b;
  }
  return bands_.back();
}

namespace {

// For 122 litres, 0.5 percent gives 0.61 litres; a value of 500 in grams gives 0.5 litres whatever
// the nominal.
double litres_of(const AccuracyClasses::Band& b, double value, double nominal_litres) {
  return b.percent ? nominal_litres * value / 100 : value / 1000;
}

}  // namespace

double AccuracyClasses::per_fill_limit(double x, double nominal_litres) const {
  const Band& b = band(nominal_litres);
  return x * litres_of(b, b.initial, nominal_litres);
}

double AccuracyClasses::mean_limit(double x, double nominal_litres) const {
  const Band& b = band(nominal_litres);
  return x * mean_fraction_ * litres_of(b, b.in_service, nominal_litres);
}

// Fills are measured from their own mean, and that mean from the nominal. Fills of 121 and 124
// against 122 have mean 122.5, spread 1.5 and a mean deviation of 0.5; both must be within a
// factor's limits.
std::optional<double> AccuracyClasses::reached(const std::vector<double>& fills, double nominal_litres) const {
  if (fills.empty()) return std::nullopt;
  double sum = 0;
  for (const double f : fills) sum += f;
  const double mean = sum / static_cast<double>(fills.size());
  double spread = 0;
  for (const double f : fills) spread = std::max(spread, std::abs(f - mean));
  for (const double x : factors_) {
    if (spread <= per_fill_limit(x, nominal_litres) && std::abs(mean - nominal_litres) <= mean_limit(x, nominal_litres)) return x;
  }
  return std::nullopt;
}

std::string class_name(const std::optional<double>& factor) {
  return factor ? fmt::format("X({:g})", *factor) : std::string("none");
}

PointStats point_stats(const std::vector<CycleOutcome>& cycles, double target, const AccuracyClasses& classes) {
  PointStats s;
  s.cycles = static_cast<int>(cycles.size());
  if (cycles.empty()) return s;
  std::vector<double> fills;
  int offset = 0;
  for (std::size_t k = 0; k < cycles.size(); ++k) {
    const CycleOutcome& c = cycles[k];
    fills.push_back(c.final_litres);
    // After-run steps of 2, 1, 0, 0 give offsets 2, 3, 3, 3, two after-runs and settle_cycles 2,
    // the one-based number of the last cycle that moved the offset.
    if (c.afterrun_steps > 0) {
      ++s.afterruns;
      offset += c.afterrun_steps;
      s.settle_cycles = static_cast<int>(k) + 1;
    }
    s.offsets.push_back(offset);
    s.worst = std::max(s.worst, std::abs(c.final_litres - target));
  }
  s.final_offset = offset;
  double sum = 0;
  for (const double f : fills) sum += f;
  s.mean = sum / static_cast<double>(fills.size());
  s.bias = s.mean - target;
  // One fill has no n - 1 to divide by, so its sd stays 0.
  if (fills.size() > 1) {
    double squares = 0;
    for (const double f : fills) squares += (f - s.mean) * (f - s.mean);
    s.sd = std::sqrt(squares / static_cast<double>(fills.size() - 1));
  }
  s.class_factor = classes.reached(fills, target);
  return s;
}

}  // namespace campaign

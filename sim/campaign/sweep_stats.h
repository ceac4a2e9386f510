// What a sweep point's cycles say about the dosing: the mean final volume
// and its bias, the spread, the worst fill, how many cycles the after-run
// offset took to settle, and the accuracy class reached under the table of
// limits in sim/sweeps/accuracy_classes.json.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace campaign {

// The limits of the accuracy classes X(x): a table of maximum permissible
// deviations of a fill by nominal mass, scaled by the class factor x.
class AccuracyClasses {
 public:
  struct Band {
    std::optional<double> up_to_g;  // nullopt: every mass above the band before
    bool percent = true;            // else grams
    double initial = 0;             // MPD of each fill from the average
    double in_service = 0;          // MPD for in-service inspection, which bounds the mean
  };

  // Throws std::runtime_error for a file that cannot be read or lacks a field.
  static AccuracyClasses load(const std::string& path);
  static AccuracyClasses from_json(const nlohmann::json& j);

  // Litres a fill of `nominal_litres` may lie from the average in class X(x),
  // and the average from the nominal (1 l weighed as 1 kg).
  double per_fill_limit(double x, double nominal_litres) const;
  double mean_limit(double x, double nominal_litres) const;
  // The smallest class factor whose limits `fills` meet, or nullopt.
  std::optional<double> reached(const std::vector<double>& fills, double nominal_litres) const;

  const std::vector<double>& factors() const { return factors_; }
  // "OIML R 61-1, ... (2004 (E)), ...": where the values come from.
  const std::string& source() const { return source_; }

 private:
  const Band& band(double nominal_litres) const;
  std::vector<Band> bands_;
  std::vector<double> factors_;
  double mean_fraction_ = 0;
  std::string source_;
};

// "X(0.5)", or "none".
std::string class_name(const std::optional<double>& factor);

// One cycle of a point, as the run left it.
struct CycleOutcome {
  double final_litres = 0;  // in the tank at the cycle's end
  int afterrun_steps = 0;   // after-run steps of its blow-out (each raised the offset by one)
};

struct PointStats {
  int cycles = 0;
  double mean = 0;
  double bias = 0;           // mean - target
  double sd = 0;             // of the fills (n - 1)
  double worst = 0;          // the largest |fill - target|
  int settle_cycles = 0;     // the offset does not change after this many cycles (0: it never did)
  int afterruns = 0;         // cycles with an after-run
  int final_offset = 0;      // the offset after the last cycle
  std::vector<int> offsets;  // after each cycle
  std::optional<double> class_factor;
};

PointStats point_stats(const std::vector<CycleOutcome>& cycles, double target, const AccuracyClasses& classes);

}  // namespace campaign

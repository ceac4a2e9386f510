/*
 * Collects the sweep's settings, class limits, parameters and point records into one JSON object
 * and puts it into the HTML page at the marker. The point records come from the same to_json as
 * the results file, so both show the same fields.
 */
#include "sim/campaign/sweep_report.h"

#include <algorithm>

#include "sim/campaign/campaign_report.h"

namespace campaign {

std::string sweep_report(const Sweep& sweep, const AccuracyClasses& classes, const std::string& mode,
                         const std::vector<PointResult>& results) {
  nlohmann::ordered_json data;
  data["sweep"] = sweep.origin;
  data["description"] = sweep.description;
  data["mode"] = mode;
  data["target_litres"] = sweep.target;
  data["tolerance_litres"] = sweep.tolerance;
  data["cycles"] = sweep.cycles;
  data["sampled"] = sweep.sample.has_value();
  // Starting from an explicit array makes an empty list come out as [] rather than null.
  nlohmann::ordered_json limits = nlohmann::json::array();
  // The limits are worked out for this sweep's target, so they hold for no other volume.
  for (const double x : classes.factors()) {
    limits.push_back({{"class", class_name(x)},
                      {"per_fill_litres", classes.per_fill_limit(x, sweep.target)},
                      {"mean_litres", classes.mean_limit(x, sweep.target)}});
  }
  data["classes"] = {{"source", classes.source()}, {"limits", limits}};
  nlohmann::ordered_json params = nlohmann::json::array();
  for (const ParamInfo& p : param_infos()) params.push_back({{"name", p.name}, {"unit", p.unit}});
  data["params"] = params;
  nlohmann::ordered_json swept = nlohmann::json::array();
  // These names match the keys of a record's "at" object.
  for (const Param p : sweep.swept()) swept.push_back(info(p).name);
  data["swept"] = swept;
  data["points"] = nlohmann::json::array();
  for (const PointResult& r : results) data["points"].push_back(to_json(r));
  return page_with_data(kSweepReportPage, "/*SWEEP_DATA*/", data);
}

}  // namespace campaign

/*
 * Gathers a campaign's plan, golden volume and case results into one JSON object and puts it into
 * the report page in place of a marker. campaign_report builds the object; page_with_data makes it
 * fit for a script element and splices it in.
 */
#include "sim/campaign/campaign_report.h"

#include <nlohmann/json.hpp>

namespace campaign {

std::string campaign_report(const Plan& plan, const Golden& golden, const std::vector<CaseResult>& results) {
  nlohmann::ordered_json data;
  data["scenario"] = plan.scenario;
  data["golden_litres"] = golden.run.final_litres;
  data["margin_litres"] = plan.limits.margin_litres;
  data["tolerance_litres"] = plan.limits.tolerance_litres;
  data["outcomes"] = nlohmann::json::array();
  // The names go in enum order, so a name's place in the list is its enum value.
  for (int o = 0; o < kOutcomeCount; ++o) data["outcomes"].push_back(name_of(static_cast<Outcome>(o)));
  data["settled"] = nlohmann::json::array();
  for (int s = 0; s < kSettledCount; ++s) data["settled"].push_back(name_of(static_cast<Settled>(s)));
  data["results"] = nlohmann::json::array();
  for (const CaseResult& r : results) data["results"].push_back(to_json(r));
  return page_with_data(kReportPage, "/*CAMPAIGN_DATA*/", data);
}

std::string page_with_data(std::string_view page, std::string_view marker, const nlohmann::ordered_json& data) {
  // Inside a script element "</" would end it; JSON reads "<\/" as "</".
  const std::string dumped = data.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // A JSON dump has < only inside strings, so the added backslash stays within one and parses
  // away.
  std::string json;
  json.reserve(dumped.size());
  for (std::size_t i = 0; i < dumped.size(); ++i) {
    json += dumped[i];
    if (dumped[i] == '<' && i + 1 < dumped.size() && dumped[i + 1] == '/') json += '\\';
  }
  const std::size_t at = page.find(marker);
  std::string out(page.substr(0, at));
  out += json;
  out += page.substr(at + marker.size());
  return out;
}

}  // namespace campaign

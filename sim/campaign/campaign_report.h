// The campaign's HTML report: one self-contained file (the chart library and
// the results inside), the hazards first with the command that replays each,
// outcomes by fault model and by injection instant.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/campaign/case_result.h"
#include "sim/campaign/plan.h"

namespace campaign {

// The page with the marker /*CAMPAIGN_DATA*/ where the results go.
extern const std::string_view kReportPage;

// `page` with `data` as JSON in place of `marker` (inside a script element).
std::string page_with_data(std::string_view page, std::string_view marker, const nlohmann::ordered_json& data);

std::string campaign_report(const Plan& plan, const Golden& golden, const std::vector<CaseResult>& results);

}  // namespace campaign

// The sweep's HTML report: one self-contained file (the chart library and
// the results inside) with heat maps of bias and spread over any two swept
// parameters, the offset's convergence cycle by cycle, and the region where
// a chosen tolerance holds.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sim/campaign/sweep_driver.h"

namespace campaign {

// The page with the marker /*SWEEP_DATA*/ where the results go.
extern const std::string_view kSweepReportPage;

std::string sweep_report(const Sweep& sweep, const AccuracyClasses& classes, const std::string& mode,
                         const std::vector<PointResult>& results);

}  // namespace campaign

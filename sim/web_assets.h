// The browser view's page and the report's template, with the chart library
// and the shared drawing code built in (generated from sim/web/ at configure
// time).
#pragma once

#include <string_view>

namespace sim::web_assets {

// The live page, complete.
extern const std::string_view live_page;
// The report, with the marker kRunData where the run's data goes.
extern const std::string_view report_page;
inline constexpr std::string_view kRunData = "/*RUN_DATA*/";

}  // namespace sim::web_assets

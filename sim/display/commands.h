// The command texts the twin recognises on the display's line: the display's
// own instructions, which the interpreter carries out, and the assignments to
// components of the built-in project (sim/display/page0.txt) that the
// simulator and the tests watch the controller send.
#pragma once

#include <string_view>

namespace sim::display::command {

// The display's instructions.
inline constexpr std::string_view kSendMe = "sendme";  // answer with the current page
inline constexpr std::string_view kGet = "get ";       // get NAME.ATTRIBUTE
inline constexpr std::string_view kPage = "page ";     // page ID|NAME
inline constexpr std::string_view kBkcmd = "bkcmd";    // bkcmd=N: which answers the display sends

// The level bar's value: the controller sends one each fill pass, which ends
// with it.
inline constexpr std::string_view kLevelBar = "fuellstand.val=";
// The level as text, sent also while the blow-out's after-run counts down.
inline constexpr std::string_view kLevelText = "fuellstandn.txt=";
// The blow-out lamp put out: the end of a cycle's blow-out.
inline constexpr std::string_view kBlowOutLampOff = "leerInd.val=0";

}  // namespace sim::display::command

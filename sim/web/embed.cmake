# Writes the generated source of sim/web_assets.h: the live page and the
# report template with the chart library, the styles and the shared drawing
# code put in their places. Run at configure time by sim/CMakeLists.txt with
# WEB (sim/web), UPLOT (its dist folder) and OUT set.
file(READ ${UPLOT}/uPlot.iife.min.js uplot_js)
file(READ ${UPLOT}/uPlot.min.css uplot_css)
file(READ ${WEB}/style.css style_css)
file(READ ${WEB}/common.js common_js)
set(delimiter "dosing_web_asset")
foreach(name page report)
  file(READ ${WEB}/${name}.html text)
  string(REPLACE "/*UPLOT_CSS*/" "${uplot_css}" text "${text}")
  string(REPLACE "/*STYLE_CSS*/" "${style_css}" text "${text}")
  string(REPLACE "/*UPLOT_JS*/" "${uplot_js}" text "${text}")
  string(REPLACE "/*COMMON_JS*/" "${common_js}" text "${text}")
  string(FIND "${text}" ")${delimiter}\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "sim/web/${name}.html: its text holds the raw string's delimiter")
  endif()
  set(${name}_text "${text}")
endforeach()
file(WRITE ${OUT}.tmp
"// Generated from sim/web/ by sim/web/embed.cmake: do not edit.\n"
"#include \"sim/web_assets.h\"\n\n"
"namespace sim::web_assets {\n\n"
"const std::string_view live_page = R\"${delimiter}(${page_text})${delimiter}\";\n\n"
"const std::string_view report_page = R\"${delimiter}(${report_text})${delimiter}\";\n\n"
"}  // namespace sim::web_assets\n")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)

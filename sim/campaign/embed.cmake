# Writes the generated source of the campaign report's page: report.html
# with the chart library put in its place. Run at configure time with
# PAGE (sim/campaign/report.html), UPLOT (its dist folder) and OUT set
# (report_common.js beside this file goes in at /*REPORT_COMMON_JS*/);
# VAR and HEADER name another page's variable and the header declaring it.
if(NOT VAR)
  set(VAR kReportPage)
endif()
if(NOT HEADER)
  set(HEADER sim/campaign/campaign_report.h)
endif()
file(READ ${UPLOT}/uPlot.iife.min.js uplot_js)
file(READ ${UPLOT}/uPlot.min.css uplot_css)
file(READ ${PAGE} text)
get_filename_component(page_dir ${CMAKE_CURRENT_LIST_FILE} DIRECTORY)
file(READ ${page_dir}/report_common.js common_js)
string(REPLACE "/*REPORT_COMMON_JS*/" "${common_js}" text "${text}")
string(REPLACE "/*UPLOT_CSS*/" "${uplot_css}" text "${text}")
string(REPLACE "/*UPLOT_JS*/" "${uplot_js}" text "${text}")
set(delimiter "campaign_page")
string(FIND "${text}" ")${delimiter}\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${PAGE}: its text holds the raw string's delimiter")
endif()
file(WRITE ${OUT}.tmp
"// Generated from ${PAGE} by sim/campaign/embed.cmake: do not edit.\n"
"#include \"${HEADER}\"\n\n"
"namespace campaign {\n\n"
"const std::string_view ${VAR} = R\"${delimiter}(${text})${delimiter}\";\n\n"
"}  // namespace campaign\n")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)

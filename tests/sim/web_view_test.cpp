// The server side of the browser view and the report, without a browser: the
// event stream's messages, who may use the server, the report's embedded data.
#include <gtest/gtest.h>
#include <httplib.h>

#include <string>
#include <vector>

#include "sim/firmware_entry.h"
#include "sim/records.h"
#include "sim/run_report.h"
#include "sim/scenario.h"
#include "sim/simulation.h"
#include "sim/summary.h"
#include "sim/web_view.h"
#include "tests/support/fresh_process.h"

namespace {

using sim::Json;

TEST(WebStream, a_message_is_one_event_with_its_data_on_one_line) {
  const std::string message = sim::sse_message("record", Json{{"text", "two\nlines\r\n"}});
  EXPECT_EQ(message, "event: record\ndata: {\"text\":\"two\\nlines\\r\\n\"}\n\n");
}

TEST(WebServer, answers_only_requests_that_name_it_by_its_loopback_address) {
  struct Case {
    const char* host;
    int port;
    bool served;
  };
  const Case cases[] = {{"127.0.0.1:8080", 8080, true}, {"localhost:8080", 8080, true},
                        {"127.0.0.1:8081", 8080, false}, {"evil.example:8080", 8080, false},
                        {"127.0.0.1", 8080, false}, {"", 8080, false},
                        {"localhost:8080.evil.example", 8080, false},
                        // Browsers leave the default port out.
                        {"127.0.0.1", 80, true}, {"localhost", 80, true}, {"127.0.0.1:80", 80, true},
                        {"evil.example", 80, false}, {"", 80, false}, {"localhost:8080", 80, false}};
  for (const Case& c : cases) EXPECT_EQ(sim::loopback_host(c.host, c.port), c.served) << c.host << " on " << c.port;
}

TEST(ReportData, no_text_of_the_run_can_close_its_script_element) {
  const Json data{{"console", "</script><script>alert(1)</script><!-- & -->"}};
  const std::string embedded = sim::json_for_script(data);
  EXPECT_EQ(embedded.find('<'), std::string::npos);
  EXPECT_EQ(embedded.find('>'), std::string::npos);
  EXPECT_EQ(Json::parse(embedded), data) << "reads back as the same data";
}

// The default dosing cycle, with a report and a web view on a free port.
TEST(WebView, serves_the_page_streams_the_run_and_takes_controls_only_with_their_header) {
  EXPECT_TRUE(test::in_fresh_process([] {
    sim::Simulation simulation(sim::Scenario::builtin_default());
    sim::Summary summary(simulation);
    simulation.add_sink(&summary);
    sim::LiveControl control(0);
    const sim::RunInfo info{"builtin:dosing_cycle.scn", "test"};
    sim::WebView view(simulation, summary, control, info, 0);
    simulation.add_sink(&view);
    sim::RunReport report(simulation, summary, info);
    simulation.add_sink(&report);
    simulation.run(firmware_main);

    httplib::Client client("127.0.0.1", view.port());
    const auto page = client.Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("uPlot"), std::string::npos) << "the chart library is built in";
    EXPECT_EQ(page->body.find("<script src"), std::string::npos) << "nothing is loaded from elsewhere";

    const auto refused = client.Post("/control/key/down", "", "text/plain");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 403) << "a control without its header";
    EXPECT_FALSE(control.key_held());
    const auto pressed = client.Post("/control/key/down", httplib::Headers{{"X-Dosing-Control", "1"}}, "", "text/plain");
    ASSERT_TRUE(pressed);
    EXPECT_EQ(pressed->status, 200);
    EXPECT_TRUE(control.key_held());
    EXPECT_EQ(Json::parse(pressed->body)["key"], true);
    const auto bad = client.Post("/control/speed/fast", httplib::Headers{{"X-Dosing-Control", "1"}}, "", "text/plain");
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->status, 400);

    // The stream: hello first, then every trace record in time order, and
    // chart points that end with the tank at the run's end.
    const std::vector<std::string> messages = view.kept_messages();
    ASSERT_FALSE(messages.empty());
    EXPECT_TRUE(messages.front().starts_with("event: hello\n"));
    std::int64_t last = 0;
    std::size_t records = 0;
    Json last_point;
    for (const std::string& m : messages) {
      const std::string data = m.substr(m.find("\ndata: ") + 7);
      if (m.starts_with("event: record\n")) {
        const Json record = Json::parse(data);
        EXPECT_GE(record["t_us"].get<std::int64_t>(), last);
        last = record["t_us"];
        ++records;
      } else if (m.starts_with("event: points\n")) {
        last_point = Json::parse(data).back();
      }
    }
    EXPECT_GT(records, 100u);
    EXPECT_NEAR(last_point[1].get<double>(), sim::to_litres(simulation.plant().level()), 0.001);

    // The report holds the same points and the display at each change.
    const Json data = report.data();
    EXPECT_EQ(data["points"].back(), last_point);
    bool shown_122 = false;
    for (const Json& frame : data["display_frames"]) {
      for (const Json& c : frame["components"]) shown_122 |= c["name"] == "fuellstandn" && c["txt"] == "122 l";
    }
    EXPECT_TRUE(shown_122) << "the display's text at the end of the fill";
    EXPECT_EQ(data["display_start"]["components"][1]["txt"], "--- l");
    EXPECT_EQ(data["summary"]["cycles"].size(), 1u);
    EXPECT_EQ(report.html().find("/*RUN_DATA*/"), std::string::npos) << "the data is in its place";
  }));
}

}  // namespace

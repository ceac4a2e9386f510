// The server side of the browser view and the report, without a browser: the
// event stream's messages, who may use the server, the report's embedded data.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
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

// The view's event stream (the kept messages of one event), parsed.
std::vector<Json> kept(const sim::WebView& view, std::string_view event) {
  std::vector<Json> out;
  const std::string head = "event: " + std::string(event) + "\n";
  for (const std::string& m : view.kept_messages()) {
    if (m.starts_with(head)) out.push_back(Json::parse(m.substr(m.find("\ndata: ") + 7)));
  }
  return out;
}

// A run with a web view on a free port and a report.
struct ViewRun {
  sim::Simulation& simulation;
  sim::Summary& summary;
  sim::LiveControl& control;
  sim::WebView& view;
  sim::RunReport& report;
};

// Runs `scenario` (named `origin`) so; `check` sees the run after its end.
template <class Check>
void run_with_view(const sim::Scenario& scenario, const std::string& origin, Check check) {
  sim::Simulation simulation(scenario);
  sim::Summary summary(simulation);
  simulation.add_sink(&summary);
  sim::LiveControl control(0);
  const sim::RunInfo info{origin, "test"};
  sim::WebView view(simulation, summary, control, info, 0);
  simulation.add_sink(&view);
  sim::RunReport report(simulation, summary, info);
  simulation.add_sink(&report);
  simulation.run(firmware_main);
  check(ViewRun{simulation, summary, control, view, report});
}


// The default dosing cycle, with a report and a web view on a free port.
TEST(WebView, serves_the_page_streams_the_run_and_takes_controls_only_with_their_header) {
  EXPECT_TRUE(test::in_fresh_process([] {
    run_with_view(sim::Scenario::builtin_default(), "builtin:dosing_cycle.scn", [](const ViewRun& run) {
    auto& [simulation, summary, control, view, report] = run;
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
    });
  }));
}

// Each litre the after-run adds to the shown level is a point of the chart
// at the instant the display was told, in the live view and in the report:
// the offset there (the effective level less the whole litres in the tank,
// as the page draws it) is the steps so far.
TEST(ChartPoints, every_step_of_the_after_run_offset_is_a_point_at_its_instant) {
  EXPECT_TRUE(test::in_fresh_process([] {
    run_with_view(sim::Scenario::load(SIM_SCENARIO_DIR "/early_release.scn"), "early_release.scn", [](const ViewRun& run) {
      const auto& [simulation, summary, control, view, report] = run;
      ASSERT_EQ(summary.afterrun_offset(), 5);
      std::vector<Json> live;
      for (const Json& batch : kept(view, "points")) live.insert(live.end(), batch.begin(), batch.end());
      const Json data = report.data();
      const std::vector<Json> reported(data["points"].begin(), data["points"].end());
      // When the blow-out's level texts were complete, from the trace records.
      std::vector<double> steps;
      bool blowing = false;
      for (const Json& r : kept(view, "record")) {
        if (r["kind"] == "pin" && r["name"] == "blowout") blowing = r["value"] == 1;
        if (blowing && r["kind"] == "cmd" && r["text"].get<std::string>().starts_with("fuellstandn.txt=")) {
          steps.push_back(r["end_us"].get<double>() / 1e6);
        }
      }
      ASSERT_EQ(steps.size(), 5u) << "the blow-out shows five steps";
      for (const auto& [name, points] : {std::pair{"live", live}, std::pair{"report", reported}}) {
        for (std::size_t k = 0; k < steps.size(); ++k) {
          const bool found = std::any_of(points.begin(), points.end(), [&](const Json& p) {
            const int offset = p[2].get<int>() - static_cast<int>(std::floor(p[1].get<double>() + 1e-6));
            return std::abs(p[0].get<double>() - steps[k]) < 1e-6 && offset == static_cast<int>(k + 1);
          });
          EXPECT_TRUE(found) << name << ": no point at " << steps[k] << " s with the offset " << k + 1;
        }
      }
    });
  }));
}

// A tank set at once is drawn as a step: the old volume up to that instant.
TEST(ChartPoints, a_tank_set_at_once_is_a_step) {
  EXPECT_TRUE(test::in_fresh_process([] {
    run_with_view(sim::Scenario::parse("0 plant level 80\n1s plant level 20\n2s end\n", "jump.scn"), "jump.scn",
                  [](const ViewRun& run) {
      const Json points = run.report.data()["points"];
      std::vector<double> at_one_second;
      for (const Json& p : points) {
        if (p[0] == 1.0) at_one_second.push_back(p[1]);
      }
      EXPECT_EQ(at_one_second, (std::vector<double>{80.0, 20.0})) << points.dump();
    });
  }));
}

// The state a page draws its indicators from says the key line and the
// display's faults as they are now, not as the trace records say them later.
TEST(WebState, says_the_key_line_and_the_display_faults_now) {
  struct Case {
    const char* scenario;
    int key_line;
    bool silence, error;
    int noise;
  };
  const Case cases[] = {
      {"1s key press\n2s display silence on\n2s display noise 20\n3s end\n", 0, true, false, 20},
      {"1s key press\n1.5s key release\n2s display error on 00\n3s end\n", 1, false, true, 0},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(test::in_fresh_process([&c] {
      run_with_view(sim::Scenario::parse(c.scenario, "state.scn"), "state.scn", [&c](const ViewRun& run) {
        const std::vector<Json> states = kept(run.view, "state");
        ASSERT_EQ(states.size(), 1u) << "the latest state only";
        const Json& s = states.front();
        EXPECT_EQ(s["t_us"], 3'000'000);
        EXPECT_EQ(s["key_line"], c.key_line);
        EXPECT_EQ(s["display_faults"], (Json{{"silence", c.silence}, {"error", c.error}, {"noise", c.noise}}));
        EXPECT_EQ(s["key"], false) << "the page's own key is apart";
      });
    })) << c.scenario;
  }
}

}  // namespace

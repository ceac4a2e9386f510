// The browser view's server against clients that do not play along, on real
// sockets on 127.0.0.1: idle, slow and non-reading connections are dropped at
// the limits the test sets, hundreds of them do not keep the page, the
// controls or the end of the view waiting, bodies are refused before they are
// read, and a page opened late gets the station now and the kept history.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "sim/firmware_entry.h"
#include "sim/records.h"
#include "sim/scenario.h"
#include "sim/simulation.h"
#include "sim/summary.h"
#include "sim/web_view.h"
#include "tests/support/child_process.h"
#include "tests/support/fresh_process.h"

namespace {

using namespace std::chrono_literals;
using sim::Json;

// A client on a plain socket, to send what a browser would not.
class RawClient {
 public:
  // `receive_buffer` > 0: a small kernel buffer, for a client that does not read.
  explicit RawClient(int port, int receive_buffer = 0) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    // Set before the connect, because the receive window offered in the TCP handshake follows from
    // the buffer's size.
    if (receive_buffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A failed connect is only recorded, for the test to assert on. Success means the kernel has
    // completed the handshake, which can come before the server accepts, so tests that count
    // connections wait for connections() separately.
    connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawClient() { ::close(fd_); }
  // The client owns its descriptor, so a copy would close the same number twice.
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return connected_; }
  // MSG_NOSIGNAL turns a write to a connection the server has closed into a false result, where
  // SIGPIPE would otherwise end the test process. A partial write counts as a failure too.
  bool send(std::string_view text) { return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == ssize_t(text.size()); }

  // What arrives within `wait`, up to the server's close or `until` in it.
  std::string receive(std::chrono::milliseconds wait, std::string_view until = {}) {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + wait;
    // The search covers all that has arrived so far, so a marker split between two reads is still
    // found. What came in the same read after the marker is returned with it.
    while (until.empty() || got.find(until) == std::string::npos) {
      // Worked out afresh on each round, so `wait` limits the whole call and not each read. Less
      // than a millisecond left is cut to 0 and ends the loop.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      pollfd fd{fd_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) <= 0) break;
      char buffer[4096];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      // 0 is an orderly close and a negative count an error such as a reset. Both count as closed,
      // and the flag stays set for later calls.
      if (n <= 0) {
        closed_ = true;
        break;
      }
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }
  // Whether the server has closed the connection (what it sent before is read and dropped).
  bool closed_by_server(std::chrono::milliseconds wait) {
    // Without a marker this returns at the close or when the wait is over, so a true answer comes
    // as soon as the close is seen while a false one costs the whole wait.
    receive(wait);
    return closed_;
  }

 private:
  int fd_;
  bool connected_ = false;
  bool closed_ = false;
};

// Whether `done` holds within `limit`, asked every 10 ms; `tick` runs before each asking.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit,
                const std::function<void()>& tick = [] {}) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    tick();
    if (done()) return true;
    // Checked after `done`, so a limit of 0 still asks once, and a condition that comes true
    // during the last sleep is still seen.
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
}

// Each line in `headers` must bring its own CRLF, since the last one added here is the blank line
// that ends the head. A body is appended by the caller.
std::string request(int port, std::string_view line, std::string_view headers = "") {
  return std::string(line) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + std::string(headers) +
         "\r\n";
}

// Records as the trace has them, to compare with the stream's.
class Collected : public sim::RecordStream {
 public:
  explicit Collected(const sim::RunInfo& info) : RecordStream(info, 0) {}
  std::vector<Json> records;

 private:
  void write(const Json& record) override { records.push_back(record); }
};

// The default dosing cycle run to its end with a web view on a free port.
struct ServedRun {
  // The whole run takes place in the constructor, so a test that holds a ServedRun has a finished
  // run, with its end already given to the view, and a server that still answers.
  explicit ServedRun(const sim::WebViewOptions& options) : view(simulation, summary, control, info, 0, options) {
    simulation.add_sink(&summary);
    simulation.add_sink(&view);
    simulation.add_sink(&collected);
    simulation.run(firmware_main);
    view.run_ended(summary.json());
  }
  // The order of the members matters: the view is built from references to the four it needs, so
  // it comes after them, and being last it is destroyed first, while they still exist.
  sim::Simulation simulation{sim::Scenario::builtin_default()};
  sim::Summary summary{simulation};
  sim::LiveControl control{0};
  sim::RunInfo info{"builtin:dosing_cycle.scn", "test"};
  Collected collected{info};
  sim::WebView view;
};

// Each limit is a tenth of the 2 s the test waits for a drop, which leaves room for a slow
// machine. The small send buffer lets a stream that nobody reads fill up early.
sim::WebViewOptions short_limits() {
  sim::WebViewOptions options;
  options.server.request_time = 200ms;
  options.server.idle_time = 200ms;
  options.server.write_time = 200ms;
  options.server.send_buffer_bytes = 4096;
  return options;
}

TEST(WebServerClients, each_client_that_holds_a_connection_is_dropped_at_its_limit) {
  struct Case {
    const char* what;
    // A plain function pointer, so the lambdas in the table capture nothing and are handed the
    // port, which is known only once the server runs.
    std::string (*sends)(int port);
    bool trickles;  // a byte of it every 10 ms
    int receive_buffer;
  };
  const Case cases[] = {
      {"connects and sends nothing", [](int) { return std::string(); }, false, 0},
      {"sends its request a byte at a time",
       [](int port) { return request(port, "GET /", "User-Agent: a client that sends a byte at a time\r\n"); }, true,
       0},
      {"announces a body it never sends",
       [](int port) { return request(port, "POST /control/key/down", "X-Dosing-Control: 1\r\nContent-Length: 100\r\n"); },
       false, 0},
      {"opens the event stream and never reads it", [](int port) { return request(port, "GET /events"); }, false,
       4096},
  };
  EXPECT_TRUE(test::in_fresh_process([&] {
    ServedRun run(short_limits());
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      RawClient client(run.view.port(), c.receive_buffer);
      ASSERT_TRUE(client.connected());
      const std::string text = c.sends(run.view.port());
      // Counts the bytes already sent. For a client that sends all at once it starts at the full
      // length, so the tick below has nothing left to do.
      std::size_t sent = c.trickles ? 0 : text.size();
      if (!c.trickles) client.send(text);
      // The connection must be seen to exist first, or the count of 0 awaited next could be the
      // one from before the server took it up. It also relies on the case before having ended with
      // no connection left.
      ASSERT_TRUE(eventually([&] { return run.view.connections() == 1; }, 2s));
      EXPECT_TRUE(eventually([&] { return run.view.connections() == 0; }, 2s, [&] {
        // One byte goes out per asking, and the result is ignored because the server may have
        // closed by then.
        if (sent < text.size()) client.send(text.substr(sent++, 1));
      })) << "the server still holds the connection";
      EXPECT_EQ(run.view.streams(), 0u);
      if (c.trickles) {
        // The request is about 90 bytes, so at 10 ms or more a byte it needs some 0.9 s, well past
        // the 200 ms request time. Bytes left over show that the server cut it off midway, though
        // the client was never silent for long.
        EXPECT_LT(sent, text.size()) << "dropped before its request was whole";
      }
    }
  }));
}

TEST(WebServerClients, serve_the_page_and_the_controls_while_hundreds_of_connections_hold_on_and_end_at_once) {
  EXPECT_TRUE(test::in_fresh_process([] {
    sim::WebViewOptions options;
    // Longer than the waits of the test, so no holder is dropped by a time limit in time to help:
    // the page and the controls have to get through beside them.
    options.server.request_time = options.server.idle_time = options.server.write_time = 30s;  // they all hold on
    options.server.send_buffer_bytes = 4096;  // the streams not read fill up at once
    // On the heap so that the test can destroy the server at a chosen moment and time it, while
    // the clients live on to see their connections close.
    auto run = std::make_unique<ServedRun>(options);
    const int port = run->view.port();
    std::vector<std::unique_ptr<RawClient>> holding;
    for (int i = 0; i < 300; ++i) holding.push_back(std::make_unique<RawClient>(port));  // idle
    for (int i = 0; i < 20; ++i) {  // half a request
      holding.push_back(std::make_unique<RawClient>(port));
      holding.back()->send("GET / HTTP/1.1\r\nHo");
    }
    for (std::size_t i = 0; i < sim::WebView::kStreams; ++i) {  // streams never read
      holding.push_back(std::make_unique<RawClient>(port, 4096));
      holding.back()->send(request(port, "GET /events"));
    }
    for (const auto& client : holding) ASSERT_TRUE(client->connected());
    ASSERT_TRUE(eventually([&] { return run->view.connections() >= 300 + 20 + sim::WebView::kStreams; }, 5s))
        << run->view.connections() << " connections";

    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(2s);
    client.set_read_timeout(2s);
    const auto page = client.Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    const auto pressed = client.Post("/control/key/down", httplib::Headers{{"X-Dosing-Control", "1"}}, "", "text/plain");
    ASSERT_TRUE(pressed);
    EXPECT_EQ(pressed->status, 200);
    EXPECT_TRUE(run->control.key_held());
    // The holders already take kStreams streams, so this one is beyond the most at once and gets
    // in by ending the oldest.
    RawClient reader(port);
    reader.send(request(port, "GET /events"));
    EXPECT_NE(reader.receive(2s, "event: end\n").find("event: end\n"), std::string::npos)
        << "a page's stream goes through to the run's end";

    const auto before = std::chrono::steady_clock::now();
    // Destroys the view and joins in whatever its end waits for. Were it to wait for the holders,
    // this would take up to their 30 s.
    run.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s) << "the view ends at once";
    for (const auto& c : holding) EXPECT_TRUE(c->closed_by_server(1s));
    EXPECT_TRUE(reader.closed_by_server(1s));
  }));
}

TEST(WebServerBodies, are_refused_or_capped_before_a_byte_of_them_is_read) {
  struct Case {
    const char* what;
    const char* line;
    const char* headers;
    std::string body;
    const char* status;
    bool closes;
    bool key_held;
  };
  // Kept in a named string because the table stores only a pointer to its characters, which must
  // stay valid while the cases run.
  const std::string head_too_large = std::string("X-Pad: ") + std::string(20 * 1024, 'a') + "\r\n";
  const Case cases[] = {
      {"a control without its header, 1 GiB announced", "POST /control/key/down", "Content-Length: 1073741824\r\n", "",
       "HTTP/1.1 403", true, false},
      {"a control, 1 GiB announced", "POST /control/key/down",
       "X-Dosing-Control: 1\r\nContent-Length: 1073741824\r\n", "", "HTTP/1.1 413", true, false},
      {"a control, a body of unknown length", "POST /control/key/down",
       "X-Dosing-Control: 1\r\nTransfer-Encoding: chunked\r\n", "", "HTTP/1.1 411", true, false},
      {"a control, a bad length", "POST /control/key/down", "X-Dosing-Control: 1\r\nContent-Length: 12x\r\n", "",
       "HTTP/1.1 400", true, false},
      {"a body to the page", "GET /", "Content-Length: 10\r\n", "", "HTTP/1.1 413", true, false},
      {"a body to the event stream", "GET /events", "Content-Length: 10\r\n", "", "HTTP/1.1 413", true, false},
      {"a control with a small body", "POST /control/key/down", "X-Dosing-Control: 1\r\nContent-Length: 5\r\n",
       "hello", "HTTP/1.1 200", false, true},
      {"a head larger than the server reads", "GET /", head_too_large.c_str(), "", "HTTP/1.1 400", true, false},
  };
  EXPECT_TRUE(test::in_fresh_process([&] {
    sim::WebViewOptions options;
    // Far above the 2 s the client waits for its answer, so a server that held out for the
    // announced body would fail the status check.
    options.server.request_time = 10s;  // a server that waited for the body would not answer in time
    ServedRun run(options);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      // The cases share one run, so a key pressed by one would otherwise still be held in the next
      // and hide whether a refused request had pressed it.
      run.control.release_key();
      RawClient client(run.view.port());
      ASSERT_TRUE(client.connected());
      client.send(request(run.view.port(), c.line, c.headers) + c.body);
      const std::string answer = client.receive(2s, "\r\n\r\n");
      EXPECT_TRUE(answer.starts_with(c.status)) << answer.substr(0, 40);
      // A connection that should stay open is watched for only 100 ms, since showing that nothing
      // closes uses up the whole wait.
      EXPECT_EQ(client.closed_by_server(c.closes ? 2s : 100ms), c.closes);
      EXPECT_EQ(run.control.key_held(), c.key_held);
    }
  }));
}

TEST(WebStream, a_page_opened_late_gets_the_station_now_then_the_kept_history_then_the_end) {
  EXPECT_TRUE(test::in_fresh_process([] {
    sim::WebViewOptions options;
    // Both limits are below what the run produces, so the test sees old entries dropped and not
    // just everything kept.
    options.points_kept = 50;
    options.records_kept = 100;
    ServedRun run(options);
    const std::vector<std::string> messages = run.view.kept_messages();
    // Both "\ndata: " and "event: " are 7 characters long. In "event: hello\ndata: {}" the line
    // break is at 12, so the kind is the 5 characters from 7, "hello", and the data starts 7 after
    // the break.
    auto data = [](const std::string& m) { return Json::parse(m.substr(m.find("\ndata: ") + 7)); };
    auto kind = [](const std::string& m) { return m.substr(7, m.find('\n') - 7); };
    ASSERT_GE(messages.size(), 4u);
    EXPECT_EQ(kind(messages[0]), "hello");
    EXPECT_EQ(kind(messages[1]), "state");
    EXPECT_EQ(data(messages[1])["t_us"], simchip::to_us(run.simulation.now())) << "the station as it is now";
    EXPECT_EQ(kind(messages.back()), "end");
    std::vector<Json> points;
    std::vector<Json> records;
    // Starts after the hello and the state and stops before the last message, the end, all checked
    // above.
    for (std::size_t i = 2; i + 1 < messages.size(); ++i) {
      const Json d = data(messages[i]);
      if (kind(messages[i]) == "points") {
        EXPECT_TRUE(records.empty()) << "the points come before the records";
        // One message carries an array of points, so they are counted one by one and not by
        // message, while each record has a message of its own.
        for (const Json& p : d) points.push_back(p);
      } else {
        EXPECT_EQ(kind(messages[i]), "record");
        records.push_back(d);
      }
    }
    EXPECT_EQ(points.size(), 50u);
    EXPECT_NEAR(points.back()[1].get<double>(), sim::to_litres(run.simulation.plant().level()), 0.001);
    const std::vector<Json>& all = run.collected.records;
    // Needed before `end() - 100` is formed, which would otherwise reach before the first record.
    // More than 100 also means that some were dropped.
    ASSERT_GT(all.size(), 100u);
    EXPECT_EQ(records, std::vector<Json>(all.end() - 100, all.end())) << "the last records of the run";

    // A page gets the same on the wire.
    httplib::Client client("127.0.0.1", run.view.port());
    client.set_read_timeout(2s);
    std::string streamed;
    client.Get("/events", [&](const char* bytes, std::size_t n) {
      streamed.append(bytes, n);
      // False stops the transfer at the end event. The server keeps the stream open after it, so
      // the Get would otherwise go on until its read timeout; its result is not checked because
      // stopping this way counts as a cancelled request.
      return streamed.find("event: end\n") == std::string::npos;
    });
    std::string expected;
    for (const std::string& m : messages) expected += m;
    EXPECT_EQ(streamed, expected);
  }));
}

TEST(WebStream, a_new_stream_beyond_the_most_at_once_ends_the_oldest) {
  EXPECT_TRUE(test::in_fresh_process([] {
    sim::WebViewOptions options;
    options.points_kept = 10;
    options.records_kept = 10;
    ServedRun run(options);
    const int port = run.view.port();
    std::vector<std::unique_ptr<RawClient>> pages;
    // The `<=` opens one stream more than the most at once. Each gets its end event before the
    // next connects, so the first is certainly the oldest.
    for (std::size_t i = 0; i <= sim::WebView::kStreams; ++i) {
      pages.push_back(std::make_unique<RawClient>(port));
      pages.back()->send(request(port, "GET /events"));
      ASSERT_NE(pages.back()->receive(2s, "event: end\n").find("event: end\n"), std::string::npos);
    }
    EXPECT_TRUE(pages.front()->closed_by_server(2s)) << "the oldest stream has ended";
    EXPECT_FALSE(pages.back()->closed_by_server(100ms));
    EXPECT_EQ(run.view.streams(), sim::WebView::kStreams);
  }));
}

// dosing-sim --view web on a free port; its messages on stderr go nowhere.
test::ChildProcess web_sim(std::vector<std::string> args) {
  // Put in front, so the program's name comes first and a case's own options follow the fixed
  // ones. Port 0 asks for a free port, which the test reads from the program's first line.
  args.insert(args.begin(), {DOSING_SIM_PROGRAM, "--view", "web", "--port", "0"});
  return test::ChildProcess(std::move(args), "/dev/null");
}

TEST(WebSimProgram, ends_within_a_second_of_its_stop_while_clients_hold_connections) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    bool after_the_end;  // stopped once the scenario has ended
    int signal;          // 0: Quit on the page
    int status;          // the exit status, -1: the run's own (not checked)
  };
  const std::string waits = std::string(SIM_SCENARIO_DIR) + "/operator_at_the_key.scn";
  const Case cases[] = {
      {"SIGTERM during the run", {"--scenario", waits}, false, SIGTERM, 128 + SIGTERM},
      {"SIGINT during the run", {"--scenario", waits}, false, SIGINT, 128 + SIGINT},
      {"Quit during the run", {"--scenario", waits}, false, 0, -1},
      {"SIGTERM after the scenario's end", {"--until", "100ms"}, true, SIGTERM, -1},
      {"Quit after the scenario's end", {"--until", "100ms"}, true, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::ChildProcess sim = web_sim(c.args);
    const std::string url = sim.line();
    // Searching from the host skips the colon of the scheme. If the host is not in the line, the
    // search starts past its end and finds nothing, which the assertion below reports.
    const std::size_t colon = url.find(':', url.find("127.0.0.1"));
    ASSERT_NE(colon, std::string::npos) << url;
    const int port = std::stoi(url.substr(colon + 1));
    if (c.after_the_end) {
      ASSERT_NE(sim.line().find("has ended"), std::string::npos);
    }
    std::vector<std::unique_ptr<RawClient>> holding;
    for (int i = 0; i < 20; ++i) {
      holding.push_back(std::make_unique<RawClient>(port));
      holding.back()->send("GET / HTTP/1.1\r\nHo");
    }
    for (std::size_t i = 0; i < sim::WebView::kStreams; ++i) {
      holding.push_back(std::make_unique<RawClient>(port, 4096));
      holding.back()->send(request(port, "GET /events"));
    }
    RawClient page(port);
    page.send(request(port, "GET /events"));
    // Waiting for the state shows that the server is streaming to a page before the stop is sent,
    // so the stop meets a program fully at work.
    ASSERT_NE(page.receive(2s, "event: state\n").find("event: state\n"), std::string::npos);
    if (c.signal != 0) {
      sim.signal(c.signal);
    } else {
      RawClient quit(port);
      quit.send(request(port, "POST /control/quit", "X-Dosing-Control: 1\r\nContent-Length: 0\r\n"));
      EXPECT_TRUE(quit.receive(2s, "\r\n").starts_with("HTTP/1.1 200"));
    }
    std::optional<int> ended;
    // The assignment keeps the status from the asking that found the child ended, for the checks
    // below.
    ASSERT_TRUE(eventually([&] { return (ended = sim.ended()).has_value(); }, 1s))
        << "still running a second after its stop";
    const int status = *ended;
    // The program has to exit by itself even on a signal: death by SIGTERM would fail here, while
    // a handled one exits with 128 + 15 = 143.
    ASSERT_TRUE(WIFEXITED(status)) << status;
    if (c.status >= 0) {
      EXPECT_EQ(WEXITSTATUS(status), c.status);
    }
  }
}

}  // namespace

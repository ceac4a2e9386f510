// The HTTP server under the browser view: cpp-httplib's request handling on
// connections that this server reads and writes itself, so that no client can
// hold the server or its memory: every connection has its own thread (an idle,
// slow or non-reading client takes nothing from the others), a request must
// arrive whole within a time limit, a write that makes no progress for a time
// ends its connection, request heads and bodies have size limits checked
// before a body is read, and stop() ends every connection at once.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace sim {

struct WebLimits {
  // The request line, the headers and the body must have arrived this long
  // after the request's first byte.
  std::chrono::milliseconds request_time{5000};
  // A connection that sends no next request for this long is closed.
  std::chrono::milliseconds idle_time{5000};
  // A write that cannot hand on a single byte for this long ends its
  // connection (a client that has stopped reading).
  std::chrono::milliseconds write_time{5000};
  // Connections open at once; a connection beyond is closed unanswered.
  std::size_t connections = 512;
  // Requests on one connection before it is closed.
  std::size_t requests_per_connection = 100;
  // The request line and the headers together.
  std::size_t head_bytes = 16 * 1024;
  // The largest request body; a larger one, a body of unknown length
  // (Transfer-Encoding) and a body that the routes refuse are answered
  // before anything of it is read, and the connection is closed.
  std::size_t body_bytes = 1024;
  // The kernel's send buffer of each connection: what a client that does not
  // read can leave waiting there.
  int send_buffer_bytes = 256 * 1024;
};

class WebServer {
 public:
  // Answers a request before its body is read: Handled ends the request
  // there (the connection is closed if the request had a body).
  using Gate = std::function<bool(const httplib::Request&, httplib::Response&)>;

  explicit WebServer(const WebLimits& limits);
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  // The routes are added here before listen().
  httplib::Server& http();
  // `gate` sees every request before the size checks and the routing.
  void set_gate(Gate gate);

  // Listens on 127.0.0.1:`port` (0: any free port) from its own thread;
  // returns the port, or -1 when it cannot listen there.
  int listen(int port);
  // Ends every connection and the listening; returns when all are closed.
  void stop();
  bool stopping() const { return stopping_.load(); }

  // Connections open now.
  std::size_t connections() const { return connections_.load(); }

  // Fills `response` with a status and a short text.
  static void refuse(httplib::Response& response, int status, std::string text);

 private:
  class Http;
  class Stream;
  class ConnectionThreads;

  WebLimits limits_;
  std::unique_ptr<Http> http_;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> connections_{0};
  int wake_fd_ = -1;  // readable once stop() has begun: wakes every wait
  Gate gate_;
  std::thread thread_;
  std::atomic<bool> listen_ended_{false};
};

}  // namespace sim

#include "sim/web_server.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <list>
#include <mutex>
#include <stdexcept>
#include <system_error>

namespace sim {

namespace {

using Clock = std::chrono::steady_clock;

// Set by the gate when it answered a request whose body is still unread:
// the connection ends after that answer. A connection keeps its thread
// from its first request to its last.
thread_local bool close_after_response = false;

void address_of(int sock, bool peer, std::string& ip, int& port) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  ip.clear();
  port = 0;
  auto* raw = reinterpret_cast<sockaddr*>(&address);
  if ((peer ? ::getpeername(sock, raw, &length) : ::getsockname(sock, raw, &length)) != 0) return;
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
    ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    port = ntohs(v4->sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
    ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    port = ntohs(v6->sin6_port);
  }
  ip = text;
}

}  // namespace

// One connection's bytes: reads wait at most until the request's deadline
// and hand on at most the request's byte allowance; writes wait at most the
// write time for each step of progress; every wait ends when the server
// stops.
class WebServer::Stream final : public httplib::Stream {
 public:
  Stream(int sock, int wake_fd, const WebLimits& limits) : sock_(sock), wake_fd_(wake_fd), limits_(limits) {}

  // Waits for the next request's first byte, at most the idle time.
  bool wait_for_request() { return pos_ < end_ || wait(POLLIN, Clock::now() + limits_.idle_time); }

  void begin_request() {
    deadline_ = Clock::now() + limits_.request_time;
    allowance_ = limits_.head_bytes + limits_.body_bytes;
  }

  // Whether a read failed for want of time or allowance: the request could
  // not be read whole, so the connection ends after its answer.
  bool failed() const { return failed_; }

  bool is_readable() const override { return pos_ < end_ || wait(POLLIN, deadline_); }
  bool is_writable() const override { return wait(POLLOUT, Clock::now() + limits_.write_time); }

  ssize_t read(char* ptr, size_t size) override {
    if (allowance_ == 0) return fail();
    if (pos_ == end_) {
      if (!wait(POLLIN, deadline_)) return fail();
      ssize_t n;
      do {
        n = ::recv(sock_, buffer_, sizeof buffer_, MSG_DONTWAIT);
      } while (n < 0 && errno == EINTR);
      if (n <= 0) return n == 0 ? 0 : fail();
      pos_ = 0;
      end_ = static_cast<std::size_t>(n);
    }
    const std::size_t take = std::min({size, end_ - pos_, allowance_});
    std::memcpy(ptr, buffer_ + pos_, take);
    pos_ += take;
    allowance_ -= take;
    return static_cast<ssize_t>(take);
  }

  ssize_t write(const char* ptr, size_t size) override {
    std::size_t done = 0;
    while (done < size) {
      if (!wait(POLLOUT, Clock::now() + limits_.write_time)) return done > 0 ? static_cast<ssize_t>(done) : -1;
      const ssize_t n = ::send(sock_, ptr + done, size - done, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
        return -1;
      }
      done += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(done);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { address_of(sock_, true, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { address_of(sock_, false, ip, port); }
  ::socket_t socket() const override { return sock_; }

 private:
  ssize_t fail() {
    failed_ = true;
    return -1;
  }

  // Whether the socket became ready for `events` before `until` (an error or
  // a hang-up counts as ready: the next call on it says which); false on
  // time and when the server stops.
  bool wait(short events, Clock::time_point until) const {
    for (;;) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
      pollfd fds[] = {{sock_, events, 0}, {wake_fd_, POLLIN, 0}};
      const int n = ::poll(fds, 2, static_cast<int>(std::max<long long>(left, 0)));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || fds[1].revents != 0) return false;
      return fds[0].revents != 0;
    }
  }

  int sock_;
  int wake_fd_;
  const WebLimits& limits_;
  Clock::time_point deadline_{};
  std::size_t allowance_ = 0;
  bool failed_ = false;
  char buffer_[4096];
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
};

// A thread for each connection; finished ones are joined as new ones come,
// the rest when the server stops.
class WebServer::ConnectionThreads final : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override {
    const std::lock_guard lock(mutex_);
    std::erase_if(workers_, [](Worker& w) {
      if (!w.done) return false;
      w.thread.join();
      return true;
    });
    Worker& worker = workers_.emplace_back();
    try {
      worker.thread = std::thread([&worker, fn] {
        fn();
        worker.done = true;
      });
    } catch (const std::system_error&) {  // no thread to be had: serve it here
      workers_.pop_back();
      fn();
    }
  }

  void shutdown() override {
    const std::lock_guard lock(mutex_);
    for (Worker& w : workers_) w.thread.join();
    workers_.clear();
  }

 private:
  struct Worker {
    std::thread thread;
    std::atomic<bool> done{false};
  };
  std::mutex mutex_;
  std::list<Worker> workers_;
};

class WebServer::Http final : public httplib::Server {
 public:
  explicit Http(WebServer& owner) : owner_(owner) {
    new_task_queue = [] { return new ConnectionThreads; };
  }

  // httplib listens with a queue of five connections; a burst of clients
  // beyond would wait a second or more for their connection.
  void widen_listen_queue() { ::listen(svr_sock_, SOMAXCONN); }

 private:
  bool process_and_close_socket(::socket_t sock) override {
    serve(sock);
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return true;
  }

  void serve(int sock) {
    const WebLimits& limits = owner_.limits_;
    struct Count {
      std::atomic<std::size_t>& open;
      ~Count() { --open; }
    } count{owner_.connections_};
    if (++owner_.connections_ > limits.connections || owner_.stopping()) return;
    if (limits.send_buffer_bytes > 0) {
      ::setsockopt(sock, SOL_SOCKET, SO_SNDBUF, &limits.send_buffer_bytes, sizeof limits.send_buffer_bytes);
    }
    Stream stream(sock, owner_.wake_fd_, limits);
    for (std::size_t left = limits.requests_per_connection; left > 0 && !owner_.stopping(); --left) {
      if (!stream.wait_for_request()) return;
      stream.begin_request();
      close_after_response = false;
      bool closed = false;
      if (!process_request(stream, left == 1, closed, nullptr) || closed || close_after_response || stream.failed()) {
        return;
      }
    }
  }

  WebServer& owner_;
};

namespace {

enum class Length { none, valid, invalid };

Length content_length(const httplib::Request& request, std::size_t& length) {
  length = 0;
  if (!request.has_header("Content-Length")) return Length::none;
  const std::string text = request.get_header_value("Content-Length");
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
  return error == std::errc() && end == text.data() + text.size() && !text.empty() ? Length::valid : Length::invalid;
}

}  // namespace

WebServer::WebServer(const WebLimits& limits)
    : limits_(limits), http_(std::make_unique<Http>(*this)), wake_fd_(::eventfd(0, EFD_CLOEXEC)) {
  if (wake_fd_ < 0) throw std::runtime_error(std::string("eventfd: ") + std::strerror(errno));
  http_->set_payload_max_length(limits_.body_bytes);
  http_->set_keep_alive_max_count(limits_.requests_per_connection);
  http_->set_keep_alive_timeout(std::max<time_t>(1, std::chrono::ceil<std::chrono::seconds>(limits_.idle_time).count()));
  http_->set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
    std::size_t length = 0;
    const Length declared = content_length(request, length);
    const bool body = declared == Length::invalid || length > 0 || request.has_header("Transfer-Encoding");
    auto handled = [&] {
      if (body) close_after_response = true;
      return httplib::Server::HandlerResponse::Handled;
    };
    if (gate_ && gate_(request, response)) return handled();
    if (request.has_header("Transfer-Encoding")) {
      refuse(response, 411, "a request body needs a Content-Length\n");
      return handled();
    }
    if (declared == Length::invalid) {
      refuse(response, 400, "bad Content-Length\n");
      return handled();
    }
    if (length > limits_.body_bytes) {
      refuse(response, 413, "the request body is too large\n");
      return handled();
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
}

WebServer::~WebServer() {
  stop();
  ::close(wake_fd_);
}

httplib::Server& WebServer::http() { return *http_; }

void WebServer::set_gate(Gate gate) { gate_ = std::move(gate); }

void WebServer::refuse(httplib::Response& response, int status, std::string text) {
  response.status = status;
  response.set_content(std::move(text), "text/plain");
}

int WebServer::listen(int port) {
  const int bound =
      port == 0 ? http_->bind_to_any_port("127.0.0.1") : (http_->bind_to_port("127.0.0.1", port) ? port : -1);
  if (bound <= 0) return -1;
  http_->widen_listen_queue();
  thread_ = std::thread([this] {
    http_->listen_after_bind();
    listen_ended_ = true;
  });
  // stop() can stop only a server that is running.
  while (!http_->is_running() && !listen_ended_) std::this_thread::yield();
  return bound;
}

void WebServer::stop() {
  if (!stopping_.exchange(true)) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake_fd_, &one, sizeof one);
    http_->stop();
  }
  if (thread_.joinable()) thread_.join();
}

}  // namespace sim

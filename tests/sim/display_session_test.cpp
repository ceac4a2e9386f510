// The stand-alone display's session (injections, log) and the program itself
// over a loopback socket.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sim/display/session.h"
#include "sim/text_util.h"
#include "tests/sim/display_bytes.h"

namespace {

using sim::display::Bytes;

using simtest::command_bytes;

// The transcript checks two things beyond the bytes: connect() returns its start-up frames joined
// together but logs them one by one, and a command is logged before the answer it causes.
TEST(DisplaySession, sends_startup_frames_and_logs_commands_and_frames) {
  std::vector<std::string> log;
  sim::display::Session session(sim::display::Interpreter{}, {}, [&](std::string_view line) { log.emplace_back(line); });
  EXPECT_EQ(sim::to_hex(session.connect()), "00 00 00 ff ff ff 88 ff ff ff");
  EXPECT_EQ(sim::to_hex(session.receive(command_bytes("sendme"))), "66 00 ff ff ff");
  const std::vector<std::string> expected = {
      R"({"kind":"frame","hex":"00 00 00 ff ff ff"})", R"({"kind":"frame","hex":"88 ff ff ff"})",
      R"({"kind":"cmd","text":"sendme"})", R"({"kind":"frame","hex":"66 00 ff ff ff"})"};
  EXPECT_EQ(log, expected);
}

TEST(DisplaySession, injects_raw_bytes_after_the_nth_command) {
  // The number before the colon is how many commands must have come first. With 0 the byte 81
  // follows the start-up frames at once. With 2 the touch bytes wait for the second command and
  // come after its own answer.
  std::vector<sim::display::Injection> injections = {sim::display::parse_injection("0:81"),
                                                     sim::display::parse_injection("2:65 00 08 01 ff ff ff")};
  sim::display::Session session(sim::display::Interpreter{}, injections);
  EXPECT_EQ(sim::to_hex(session.connect()), "00 00 00 ff ff ff 88 ff ff ff 81");
  // A command that succeeds without an answer still counts, so the next one is the second.
  EXPECT_EQ(sim::to_hex(session.receive(command_bytes("page 0"))), "");
  EXPECT_EQ(sim::to_hex(session.receive(command_bytes("foo"))), "00 ff ff ff 65 00 08 01 ff ff ff");
  // The third command gets only its own answer: an injection fires once, not on each command from
  // the nth on.
  EXPECT_EQ(sim::to_hex(session.receive(command_bytes("foo"))), "00 ff ff ff");
}

TEST(DisplaySession, command_text_bytes_outside_ascii_are_logged_losslessly) {
  std::vector<std::string> log;
  sim::display::Session session(sim::display::Interpreter{}, {}, [&](std::string_view line) { log.emplace_back(line); });
  // Without connect() no start-up frames are logged, so the first log line is this command. Byte
  // 0x81 alone is not valid UTF-8 and would make the JSON unparsable; it is logged as the code
  // point of the same number, U+0081, from which the byte can be recovered.
  session.receive(command_bytes("a\"\x81"));
  ASSERT_FALSE(log.empty());
  const auto j = nlohmann::json::parse(log.front());
  EXPECT_EQ(j["text"].get<std::string>(), "a\"\u0081");
}

struct BadInjection {
  const char* text;
};

class DisplaySessionBadInjection : public ::testing::TestWithParam<BadInjection> {};

TEST_P(DisplaySessionBadInjection, is_refused) {
  EXPECT_THROW(sim::display::parse_injection(GetParam().text), std::invalid_argument);
}

// In order: no colon, a count that is no number, a negative count, no bytes, half a byte, and
// digits that are not hex.
INSTANTIATE_TEST_SUITE_P(Table, DisplaySessionBadInjection,
                         ::testing::Values(BadInjection{"81"}, BadInjection{"x:81"}, BadInjection{"-1:81"},
                                           BadInjection{"1:"}, BadInjection{"1:8"}, BadInjection{"1:zz"}));

// The program: started as a child process on a free port.
class VirtualDisplayProgram : public ::testing::Test {
 protected:
  void SetUp() override { log_path_ = ::testing::TempDir() + "virtual_display_log.jsonl"; }

  // Starts the program, its log going to `log_path` and its messages to the
  // file `errors_path` (if not empty).
  void start(const std::string& log_path, const std::string& errors_path = "") {
    // The pipe carries the child's standard output, where the program reports the port it got.
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    child_ = ::fork();
    ASSERT_GE(child_, 0);
    if (child_ == 0) {
      ::dup2(out[1], 1);
      if (!errors_path.empty()) {
        const int errors = ::open(errors_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(errors, 2);
      }
      ::close(out[0]);
      ::close(out[1]);
      ::execl(VIRTUAL_DISPLAY_PROGRAM, VIRTUAL_DISPLAY_PROGRAM, "--listen", "0", "--log", log_path.c_str(),
              "--inject", "1:65 00 08 01 ff ff ff", static_cast<char*>(nullptr));
      // Reached only if execl fails. _exit skips the exit handlers and buffered output copied from
      // the test process. The parent then reads an empty line and fails at the colon check.
      _exit(127);
    }
    ::close(out[1]);
    // Blocks until the program has written its first line or ended. The end is seen only because
    // the parent closed its own copy of the write end above.
    std::string line;
    char c = 0;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    // The port follows the last colon, so earlier ones do no harm: a line ending in ":40123" gives
    // 40123.
    const auto colon = line.rfind(':');
    ASSERT_NE(colon, std::string::npos) << line;
    port_ = std::stoi(line.substr(colon + 1));
  }

  void TearDown() override {
    // Reaps a child that exit_status() has not waited for; that method sets child_ to -1 so the
    // same process is not waited for twice.
    if (child_ > 0) {
      int status = 0;
      ::waitpid(child_, &status, 0);
    }
  }

  // Reads until `count` bytes have come (the poll time-out only guards a hang).
  static Bytes read_bytes(int fd, std::size_t count) {
    Bytes out;
    while (out.size() < count) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 10'000) <= 0) break;
      std::uint8_t buffer[256];
      // Takes whatever is there, so the result can be longer than `count`, and shorter after a
      // time-out, an error or a closed connection. Comparing the whole result shows either case.
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      out.insert(out.end(), buffer, buffer + n);
    }
    return out;
  }

  // A connection to the started program.
  int connect_to() const {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port_));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Returns -1 if either call fails; otherwise the caller owns the descriptor and closes it.
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  // The exit status of the program, once it ended.
  int exit_status() {
    int status = 0;
    if (::waitpid(child_, &status, 0) != child_) return -1;
    child_ = -1;
    // A program ended by a signal gives -1, which no real exit status can equal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  pid_t child_ = -1;
  int port_ = 0;
  std::string log_path_;
};

TEST_F(VirtualDisplayProgram, answers_over_tcp_and_logs_the_exchange) {
  start(log_path_);
  const int fd = connect_to();
  ASSERT_GE(fd, 0);
  EXPECT_EQ(sim::to_hex(read_bytes(fd, 10)), "00 00 00 ff ff ff 88 ff ff ff");
  // Both commands go out in one send, so the program has to split the stream itself.
  Bytes commands = command_bytes("sendme");
  const Bytes more = command_bytes("nix.val=1");
  commands.insert(commands.end(), more.begin(), more.end());
  ASSERT_EQ(::send(fd, commands.data(), commands.size(), 0), static_cast<ssize_t>(commands.size()));
  // 5 + 7 + 4 = 16 bytes: the answer to sendme, the injection that start() sets for after command
  // 1, then the answer to the second command.
  EXPECT_EQ(sim::to_hex(read_bytes(fd, 16)), "66 00 ff ff ff 65 00 08 01 ff ff ff 1a ff ff ff");
  ::close(fd);
  // Closing the connection ends the program normally. Waiting for that here also means the log is
  // complete before it is read.
  EXPECT_EQ(exit_status(), 0);

  std::ifstream in(log_path_);
  std::vector<std::string> kinds;
  std::string line;
  while (std::getline(in, line)) {
    const auto j = nlohmann::json::parse(line);
    kinds.push_back(j["kind"].get<std::string>() + ":" +
                    (j["kind"] == "cmd" ? j["text"].get<std::string>() : j["hex"].get<std::string>()));
  }
  const std::vector<std::string> expected = {
      "frame:00 00 00 ff ff ff", "frame:88 ff ff ff", "cmd:sendme", "frame:66 00 ff ff ff",
      "frame:65 00 08 01 ff ff ff", "cmd:nix.val=1", "frame:1a ff ff ff"};
  EXPECT_EQ(kinds, expected);
}

TEST_F(VirtualDisplayProgram, log_that_cannot_be_written_ends_the_session_with_status_3_and_a_message) {
  const std::string errors = ::testing::TempDir() + "virtual_display_errors.txt";
  // On Linux /dev/full can be opened but each write to it fails with "no space left", so the
  // failure comes from writing, not from opening.
  start("/dev/full", errors);
  const int fd = connect_to();
  ASSERT_GE(fd, 0);
  // The connection is still open here, so the program ends because of the log and not because the
  // client left.
  EXPECT_EQ(exit_status(), 3);
  ::close(fd);
  std::ifstream in(errors);
  const std::string message{std::istreambuf_iterator<char>(in), {}};
  EXPECT_NE(message.find("cannot write the log /dev/full"), std::string::npos) << message;
}

}  // namespace

// Serial lines to the outside: the devices' settings, the bridges of the
// controller's ports in a run, and the programs on pseudo-terminals.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/host/chip.h"
#include "sim/firmware_entry.h"
#include "sim/scenario.h"
#include "sim/serial_bridge.h"
#include "sim/serial_device.h"
#include "sim/simulation.h"
#include "sim/text_util.h"
#include "tests/sim/sim_run.h"
#include "tests/support/child_process.h"
#include "tests/support/fresh_process.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Reads from `fd` until `enough` says so; the poll time-out only guards a hang.
template <class Enough>
Bytes read_until(int fd, Enough enough) {
  Bytes out;
  while (!enough(out)) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20'000) <= 0) break;
    std::uint8_t buffer[256];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    out.insert(out.end(), buffer, buffer + n);
  }
  return out;
}

Bytes read_count(int fd, std::size_t count) {
  return read_until(fd, [count](const Bytes& b) { return b.size() >= count; });
}

bool contains(const Bytes& haystack, std::string_view needle) {
  return std::string_view(reinterpret_cast<const char*>(haystack.data()), haystack.size()).find(needle) !=
         std::string_view::npos;
}

// A pseudo-terminal pair the test holds both ends of.
struct PtyPair {
  PtyPair() {
    char name_buffer[128];
    EXPECT_EQ(::openpty(&master, &slave, name_buffer, nullptr, nullptr), 0);
    name = name_buffer;
  }
  ~PtyPair() {
    if (master >= 0) ::close(master);
    if (slave >= 0) ::close(slave);
  }
  int master = -1;
  int slave = -1;
  std::string name;
};

// ---- the devices' settings -------------------------------------------------------
struct LineSettings {
  speed_t speed;
  bool eight_n_one;
  bool no_flow_control;
  bool raw;  // no echo, no line editing, no translation either way
};

LineSettings settings_of(int fd) {
  termios t{};
  EXPECT_EQ(::tcgetattr(fd, &t), 0);
  return LineSettings{
      ::cfgetospeed(&t),
      (t.c_cflag & (CSIZE | PARENB | CSTOPB)) == CS8,
      (t.c_cflag & CRTSCTS) == 0 && (t.c_iflag & (IXON | IXOFF)) == 0 && (t.c_cflag & CLOCAL) != 0,
      (t.c_lflag & (ECHO | ICANON | ISIG | IEXTEN)) == 0 && (t.c_iflag & (ICRNL | INLCR | ISTRIP)) == 0 &&
          (t.c_oflag & OPOST) == 0,
  };
}

struct RateCase {
  std::uint32_t baud;
  speed_t speed;
  friend void PrintTo(const RateCase& c, std::ostream* os) { *os << c.baud; }
};

class SerialDeviceRate : public ::testing::TestWithParam<RateCase> {};

TEST_P(SerialDeviceRate, a_device_is_set_to_the_rate_8n1_raw) {
  PtyPair pair;  // the terminal end of a pseudo-terminal stands for a serial device
  sim::SerialDevice device = sim::SerialDevice::open(pair.name, GetParam().baud);
  const LineSettings s = settings_of(pair.slave);
  EXPECT_EQ(s.speed, GetParam().speed);
  EXPECT_TRUE(s.eight_n_one);
  EXPECT_TRUE(s.no_flow_control);
  EXPECT_TRUE(s.raw);
}

TEST_P(SerialDeviceRate, a_new_pseudo_terminal_is_set_to_the_rate_8n1_raw) {
  sim::SerialDevice device = sim::SerialDevice::open_pty(GetParam().baud);
  const int far = ::open(device.name().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(far, 0) << device.name();
  const LineSettings s = settings_of(far);
  EXPECT_EQ(s.speed, GetParam().speed);
  EXPECT_TRUE(s.eight_n_one);
  EXPECT_TRUE(s.no_flow_control);
  EXPECT_TRUE(s.raw);
  ::close(far);
}

INSTANTIATE_TEST_SUITE_P(Table, SerialDeviceRate,
                         ::testing::Values(RateCase{4800, B4800}, RateCase{9600, B9600}, RateCase{115200, B115200}),
                         [](const auto& info) { return std::to_string(info.param.baud) + "_baud"; });

TEST(SerialDevice, refuses_what_is_no_serial_device_or_rate) {
  EXPECT_THROW(sim::SerialDevice::open("/nonexistent/ttyUSB9", 9600), std::runtime_error);
  EXPECT_THROW(sim::SerialDevice::open("/dev/null", 9600), std::runtime_error);
  PtyPair pair;
  EXPECT_THROW(sim::SerialDevice::open(pair.name, 9601), std::invalid_argument);
}

TEST(SerialDevice, a_pseudo_terminal_passes_every_byte_both_ways_and_outlives_its_users) {
  sim::SerialDevice device = sim::SerialDevice::open_pty(9600);
  Bytes all(256);
  for (int i = 0; i < 256; ++i) all[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
  for (int user = 0; user < 2; ++user) {  // a terminal program started, quit, started again
    const int far = ::open(device.name().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(far, 0);
    device.write_all(all);
    EXPECT_EQ(read_count(far, all.size()), all);
    ASSERT_EQ(::write(far, all.data(), all.size()), static_cast<ssize_t>(all.size()));
    Bytes back;
    while (back.size() < all.size()) {
      pollfd p{device.fd(), POLLIN, 0};
      ASSERT_GT(::poll(&p, 1, 20'000), 0);
      const Bytes piece = device.read_available();
      back.insert(back.end(), piece.begin(), piece.end());
    }
    EXPECT_EQ(back, all);
    ::close(far);
  }
  EXPECT_TRUE(device.read_available().empty());  // the last user has gone: no hang-up, nothing to read
}

// ---- bridges in a run ----------------------------------------------------------------
// What the chip's receive line of one port got.
class ReceivedBytes : public sim::EventSink, public sim::SerialByteSink {
 public:
  explicit ReceivedBytes(sim::Usart usart) : usart_(usart) {}
  void on_serial_byte(sim::Usart usart, bool tx, const simchip::SerialByte& byte) override {
    if (!tx && usart == usart_) bytes.push_back(byte.value);
  }
  Bytes bytes;

 private:
  sim::Usart usart_;
};

struct BridgeCase {
  const char* name;
  sim::Usart usart;
  std::string_view sent;  // what the firmware sends first on the port
  Bytes answer;           // what the device outside sends
  friend void PrintTo(const BridgeCase& c, std::ostream* os) { *os << c.name; }
};

class SerialBridgeRun : public ::testing::TestWithParam<BridgeCase> {};

TEST_P(SerialBridgeRun, carries_the_ports_bytes_out_and_the_devices_bytes_in) {
  const BridgeCase& c = GetParam();
  EXPECT_TRUE(test::in_fresh_process([&] {
    sim::Simulation simulation(sim::Scenario::parse("0 plant level 0 l\n", "test.scn"));
    sim::SerialDevice device = sim::SerialDevice::open_pty(sim::serial_port(sim::number(c.usart))->baud);
    const int far = ::open(device.name().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(far, 0);
    ASSERT_EQ(::write(far, c.answer.data(), c.answer.size()), static_cast<ssize_t>(c.answer.size()));
    if (c.usart == sim::Usart::display) simulation.display_outside();
    sim::SerialBridge bridge(simulation, c.usart, std::move(device));
    ReceivedBytes received(c.usart);
    simulation.add_sink(&bridge);
    simulation.add_sink(&received);
    simulation.run(firmware_main, simchip::from_ms(400));

    const Bytes out = read_until(far, [&](const Bytes& b) { return contains(b, c.sent); });
    EXPECT_TRUE(contains(out, c.sent)) << sim::to_hex(out);
    // Nothing but the device's bytes on the receive line: the virtual display
    // is silent once a real one answers.
    EXPECT_EQ(received.bytes, c.answer);
    ::close(far);
  }));
}

INSTANTIATE_TEST_SUITE_P(
    Ports, SerialBridgeRun,
    ::testing::Values(BridgeCase{"display", sim::Usart::display, "sendme\xff\xff\xff" "bkcmd=2\xff\xff\xff",
                                 Bytes{0x66, 0x00, 0xff, 0xff, 0xff}},
                      BridgeCase{"console", sim::Usart::console, "Kelvora V01\r\n", bytes_of("hello\r\n")}),
    [](const auto& info) { return std::string(info.param.name); });

// A device that sends far faster than the line carries (1 KiB each 10 ms
// sample, the display's line 960 bytes a second): the bridge keeps no more
// than its bound, and what it drops is counted in `fault` records.
class Flood : public sim::EventSink {
 public:
  explicit Flood(int fd) : fd_(fd) {}
  void on_sample(const sim::Simulation&) override {
    const Bytes piece(1024, 0x55);
    const ssize_t n = ::write(fd_, piece.data(), piece.size());
    if (n > 0) written += static_cast<std::size_t>(n);
  }
  void on_fault(const sim::FaultEvent& e) override {
    if (e.fault == "display_overrun") dropped += static_cast<std::size_t>(e.amount);
  }
  std::size_t written = 0;
  std::size_t dropped = 0;

 private:
  int fd_;
};

TEST(SerialBridge, a_device_faster_than_the_line_fills_a_bounded_queue_then_loses_bytes) {
  EXPECT_TRUE(test::in_fresh_process([&] {
    sim::Simulation simulation(sim::Scenario::parse("0 plant level 0 l\n", "test.scn"));
    sim::SerialDevice device = sim::SerialDevice::open_pty(9600);
    const int far = ::open(device.name().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(far, 0);
    simulation.display_outside();
    Flood flood(far);
    sim::SerialBridge bridge(simulation, sim::Usart::display, std::move(device));
    ReceivedBytes received(sim::Usart::display);
    simulation.add_sink(&flood);
    simulation.add_sink(&bridge);
    simulation.add_sink(&received);
    simulation.run(firmware_main, simchip::from_ms(2000));

    ASSERT_GT(flood.written, 100'000u);
    EXPECT_LE(received.bytes.size(), 2 * 960u + 2);  // what the line carries in 2 s
    EXPECT_EQ(flood.dropped, bridge.overrun());
    // Dropped: all but what reached the line, what waits for it in the
    // bridge (its bound) and what the device still holds unread.
    EXPECT_GE(bridge.overrun() + received.bytes.size() + sim::SerialBridge::kMaxIncoming + 64 * 1024, flood.written);
    EXPECT_GT(bridge.overrun(), 0u);
    ::close(far);
  }));
}

// ---- the programs --------------------------------------------------------------------
using Child = test::ChildProcess;

TEST(DosingSimProgram, a_display_port_on_a_new_pseudo_terminal_talks_with_whoever_opens_it) {
  const std::string trace = simtest::temp_path("trace.jsonl");
  Child sim({DOSING_SIM_PROGRAM, "--display-port", "pty", "--view", "none", "--until", "1500ms", "--trace", trace});
  const std::string announced = sim.line();
  ASSERT_TRUE(announced.starts_with("display port: /dev/")) << announced;
  const std::string name = announced.substr(std::string("display port: ").size());
  const int far = ::open(name.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(far, 0) << name;
  // The display's start-up report and ready frame, as a real display sends them.
  const Bytes startup{0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0x88, 0xff, 0xff, 0xff};
  ASSERT_EQ(::write(far, startup.data(), startup.size()), static_cast<ssize_t>(startup.size()));
  const Bytes got = read_until(far, [](const Bytes& b) { return contains(b, "pumpeInd.val=0\xff\xff\xff"); });
  EXPECT_TRUE(contains(got, "sendme\xff\xff\xff" "bkcmd=2\xff\xff\xff" "page 0\xff\xff\xff"
                            "fuellstand.val=0\xff\xff\xff"))
      << sim::to_hex(got);
  read_until(sim.out(), [](const Bytes&) { return false; });  // to its end
  EXPECT_EQ(WEXITSTATUS(sim.wait()), 3);  // the default scenario's expectations lie after 1.5 s
  ::close(far);

  std::string frames;
  std::vector<std::string> commands;
  for (const auto& record : simtest::read_trace(trace)) {
    if (record["kind"] == "frame") frames += (frames.empty() ? "" : " ") + record["hex"].get<std::string>();
    if (record["kind"] == "cmd") commands.push_back(record["text"]);
  }
  EXPECT_EQ(frames, "00 00 00 ff ff ff 88 ff ff ff");
  ASSERT_GE(commands.size(), 3u);
  EXPECT_EQ(commands[0], "sendme");
}

// A terminal program started a while after dosing-sim (as a person starts
// picocom on the name printed) empties the terminal's buffers when it opens
// it; the run has waited at time 0 for it, so the banner comes after.
TEST(DosingSimProgram, a_port_on_a_pseudo_terminal_waits_for_the_program_that_opens_it) {
  const std::string errors = simtest::temp_path("stderr.txt");
  Child sim({DOSING_SIM_PROGRAM, "--console-port", "pty", "--view", "none", "--until", "400ms"}, errors);
  const std::string announced = sim.line();
  ASSERT_TRUE(announced.starts_with("console port: /dev/")) << announced;
  const std::string name = announced.substr(std::string("console port: ").size());
  // Later than the banner's time in the run (about 170 ms), had it not waited.
  ::usleep(200'000);
  EXPECT_NE(simtest::read_file(errors).find("dosing-sim: waiting for a program to open " + name + " (the console port"),
            std::string::npos)
      << simtest::read_file(errors);
  const int far = ::open(name.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(far, 0) << name;
  ::tcflush(far, TCIOFLUSH);  // as a terminal program does when it opens a line
  const Bytes got = read_until(far, [](const Bytes& b) { return contains(b, "Kelvora V01\r\n"); });
  EXPECT_TRUE(contains(got, "Kelvora V01\r\n")) << sim::to_hex(got);
  sim.rest();
  EXPECT_EQ(WEXITSTATUS(sim.wait()), 3);  // the default scenario's expectations lie later
  ::close(far);
}

TEST(DosingSimProgram, no_wait_starts_a_run_on_a_pseudo_terminal_that_nobody_opens) {
  const std::string errors = simtest::temp_path("stderr.txt");
  Child sim({DOSING_SIM_PROGRAM, "--console-port", "pty", "--display-port", "pty", "--no-wait", "--view", "none",
             "--until", "300ms"},
            errors);
  EXPECT_NE(sim.rest().find("Summary at 0.300000s"), std::string::npos);
  EXPECT_EQ(WEXITSTATUS(sim.wait()), 3);
  EXPECT_EQ(simtest::read_file(errors).find("waiting"), std::string::npos) << simtest::read_file(errors);
}

TEST(DosingSimProgram, a_serial_port_to_the_outside_runs_at_real_time_only) {
  for (const char* pace : {"--fast", "--speed=2"}) {
    Child sim({DOSING_SIM_PROGRAM, "--display-port", "pty", pace, "--view", "none"});
    EXPECT_EQ(WEXITSTATUS(sim.wait()), 2) << pace;
  }
  Child missing({DOSING_SIM_PROGRAM, "--console-port", "/nonexistent/ttyUSB9", "--view", "none"});
  EXPECT_EQ(WEXITSTATUS(missing.wait()), 2);
}

// dosing-sim on a pseudo-terminal of `width` x `height` as its terminal.
class OnTerminal {
 public:
  OnTerminal(int width, int height, std::vector<std::string> args) {
    winsize size{};
    size.ws_col = static_cast<unsigned short>(width);
    size.ws_row = static_cast<unsigned short>(height);
    pid_ = ::forkpty(&fd_, nullptr, nullptr, &size);
    if (pid_ == 0) {
      ::setenv("TERM", "xterm", 1);
      ::setenv("LC_ALL", "C.UTF-8", 1);
      args.insert(args.begin(), DOSING_SIM_PROGRAM);
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      _exit(127);
    }
  }
  ~OnTerminal() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      wait();
    }
    ::close(fd_);
  }
  // What the program has drawn, read until `seen` is in what it drew since
  // the last keys (or it ended).
  std::string read_until(std::string_view seen) {
    while (got_.find(seen, since_) == std::string::npos && read_some()) {
    }
    return got_.substr(since_);
  }
  void keys(std::string_view k) {
    since_ = got_.size();
    ASSERT_EQ(::write(fd_, k.data(), k.size()), static_cast<ssize_t>(k.size()));
  }
  // Reads to the end of the output, then the exit status.
  int wait() {
    while (read_some()) {
    }
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }
  const std::string& output() const { return got_; }

 private:
  // False at the end of the output (the time-out only guards a hang).
  bool read_some() {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 20'000) <= 0) return false;
    char buffer[4096];
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n <= 0) return false;
    got_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int fd_ = -1;
  std::string got_;
  std::size_t since_ = 0;
};

TEST(DosingSimProgram, the_terminal_view_takes_the_key_and_q_ends_the_run_with_trace_and_summary) {
  const std::string trace = simtest::temp_path("trace.jsonl");
  OnTerminal run(80, 24, {"--speed", "4", "--trace", trace});
  EXPECT_NE(run.read_until("display: page 0 (main)").find("display: page 0 (main)"), std::string::npos);
  run.read_until("Kelvora V01");  // the firmware is past its start-up
  run.keys(" ");
  run.read_until("PRESSED");
  run.keys(" ");
  run.read_until("released");
  run.keys("q");
  const int status = run.wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);  // the default scenario's later expectations were not reached
  EXPECT_NE(run.output().find("not reached: the run ended at"), std::string::npos);  // the summary

  std::vector<std::string> live;
  std::int64_t last = 0;
  for (const auto& record : simtest::read_trace(trace)) {
    if (record["kind"] == "action" && record["line"] == 0) live.push_back(record["text"]);
    last = record["t_us"];
  }
  EXPECT_EQ(live, (std::vector<std::string>{"key press", "key release"}));
  EXPECT_LT(last, 60'000'000);  // q ended the run before the scenario's end
}

// The hostile display on the terminal: its error answers shown, fault
// switches from keys while the run is paused, the summary held at the end until q.
TEST(DosingSimProgram, the_terminal_view_shows_the_display_faults_switches_them_from_keys_and_holds_the_summary) {
  const std::string trace = simtest::temp_path("trace.jsonl");
  OnTerminal run(80, 24, {"--scenario", SIM_SCENARIO_DIR "/hostile_display.scn", "--speed", "2", "--until", "6s",
                          "--trace", trace});
  EXPECT_NE(run.read_until("error 1a").find("error 1a"), std::string::npos);
  run.keys("p");
  run.read_until("PAUSED");
  run.keys("n3cab\r");  // taken when the run goes on
  run.keys("p");
  EXPECT_NE(run.read_until("noise 100/s").find("noise 100/s"), std::string::npos);
  EXPECT_NE(run.read_until("expectations:").find("expectations:"), std::string::npos) << "the summary at the end";
  run.keys("q");
  const int status = run.wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);  // the scenario's later expectations were not reached
  EXPECT_NE(run.output().find("not reached: the run ended at 6.000000s"), std::string::npos);  // the printed summary

  std::vector<std::string> live;
  for (const auto& record : simtest::read_trace(trace)) {
    if (record["kind"] == "action" && record["line"] == 0) live.push_back(record["text"]);
  }
  EXPECT_EQ(live, (std::vector<std::string>{"display noise 100", "set level3 low", "console receive \"ab\\r\""}));
}

TEST(DosingSimProgram, a_terminal_smaller_than_80_by_24_gets_the_log_view) {
  OnTerminal run(79, 30, {"--fast", "--until", "200ms"});
  const int status = run.wait();
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_NE(run.output().find("the terminal view needs 80 x 24, the terminal has 79 x 30"), std::string::npos);
  EXPECT_NE(run.output().find("cmd     sendme"), std::string::npos) << run.output();
}

TEST(VirtualDisplayProgram, answers_on_a_serial_device_and_logs_with_times) {
  PtyPair pair;
  const std::string log = simtest::temp_path("display.jsonl");
  Child display({VIRTUAL_DISPLAY_PROGRAM, "--serial", pair.name, "--log", log});
  EXPECT_EQ(display.line(), "serial " + pair.name + " at 9600 8N1");
  EXPECT_EQ(sim::to_hex(read_count(pair.master, 10)), "00 00 00 ff ff ff 88 ff ff ff");
  const Bytes command = bytes_of("sendme\xff\xff\xff");
  ASSERT_EQ(::write(pair.master, command.data(), command.size()), static_cast<ssize_t>(command.size()));
  EXPECT_EQ(sim::to_hex(read_count(pair.master, 5)), "66 00 ff ff ff");
  display.signal(SIGTERM);
  display.wait();

  std::vector<std::string> kinds;
  std::int64_t last = -1;
  for (const auto& record : simtest::read_trace(log)) {
    ASSERT_TRUE(record.contains("t_us")) << record.dump();
    EXPECT_GE(record["t_us"].get<std::int64_t>(), last);
    last = record["t_us"];
    kinds.push_back(record["kind"].get<std::string>() + ":" +
                    (record["kind"] == "cmd" ? record["text"] : record["hex"]).get<std::string>());
  }
  const std::vector<std::string> expected = {"frame:00 00 00 ff ff ff", "frame:88 ff ff ff", "cmd:sendme",
                                             "frame:66 00 ff ff ff"};
  EXPECT_EQ(kinds, expected);
}

}  // namespace

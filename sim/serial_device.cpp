#include "sim/serial_device.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace sim {

namespace {

[[noreturn]] void fail(const std::string& what, const char* step) {
  throw std::runtime_error(what + ": " + step + ": " + std::strerror(errno));
}

speed_t speed_of(std::uint32_t baud) {
  struct Rate {
    std::uint32_t baud;
    speed_t speed;
  };
  static constexpr Rate kRates[] = {{1200, B1200},   {2400, B2400},   {4800, B4800},    {9600, B9600},
                                    {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}};
  for (const Rate& r : kRates) {
    if (r.baud == baud) return r.speed;
  }
  throw std::invalid_argument("no serial rate of " + std::to_string(baud) + " baud");
}

void set_nonblocking(int fd, const std::string& what) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) fail(what, "fcntl");
}

}  // namespace

void UniqueFd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void set_raw_8n1(int fd, std::uint32_t baud, const std::string& what) {
  const speed_t speed = speed_of(baud);
  termios t{};
  if (::tcgetattr(fd, &t) != 0) fail(what, "not a serial device (tcgetattr)");
  ::cfmakeraw(&t);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
  t.c_cflag |= CS8 | CLOCAL | CREAD;
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  if (::cfsetispeed(&t, speed) != 0 || ::cfsetospeed(&t, speed) != 0) fail(what, "cfsetspeed");
  if (::tcsetattr(fd, TCSANOW, &t) != 0) fail(what, "tcsetattr");
  // tcsetattr succeeds when any one change was made: read back what holds.
  termios now{};
  if (::tcgetattr(fd, &now) != 0) fail(what, "tcgetattr");
  if (::cfgetospeed(&now) != speed || (now.c_cflag & (CSIZE | PARENB | CSTOPB)) != CS8) {
    throw std::runtime_error(what + ": the device does not take " + std::to_string(baud) + " baud 8N1");
  }
}

SerialDevice SerialDevice::open(const std::string& path, std::uint32_t baud) {
  // O_NONBLOCK: the open must not wait for a carrier the line does not have.
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) fail(path, "open");
  set_raw_8n1(fd.get(), baud, path);
  ::tcflush(fd.get(), TCIOFLUSH);  // what an earlier user left in the buffers
  return SerialDevice(std::move(fd), UniqueFd(), path);
}

SerialDevice SerialDevice::open_pty(std::uint32_t baud) {
  const std::string what = "pseudo-terminal";
  UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!master.valid()) fail(what, "posix_openpt");
  if (::grantpt(master.get()) != 0) fail(what, "grantpt");
  if (::unlockpt(master.get()) != 0) fail(what, "unlockpt");
  char name[128];
  if (::ptsname_r(master.get(), name, sizeof name) != 0) fail(what, "ptsname");
  UniqueFd far_end(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!far_end.valid()) fail(name, "open");
  // The terminal's own side: no echo of what it is sent, no line editing.
  set_raw_8n1(far_end.get(), baud, name);
  set_nonblocking(master.get(), what);
  return SerialDevice(std::move(master), std::move(far_end), name);
}

// A pseudo-terminal's master reports a hang-up while its other end was opened
// once and nobody has it open now; the hang-up goes when a program opens it.
// This side lets go of its own handle on that end while it waits, and takes
// it again once the program has come.
bool SerialDevice::wait_until_opened(const std::function<bool()>& give_up) {
  constexpr auto kLook = std::chrono::milliseconds(10);
  if (!pty_) return true;
  far_end_.reset();
  for (;;) {
    pollfd p{fd_.get(), POLLIN, 0};
    const int ready = ::poll(&p, 1, 0);
    if (ready < 0 && errno != EINTR) fail(name_, "poll");
    // Bytes from the program show it came, even if it has gone again.
    if (ready >= 0 && ((p.revents & POLLHUP) == 0 || (p.revents & POLLIN) != 0)) break;
    if (give_up && give_up()) break;
    std::this_thread::sleep_for(kLook);
  }
  const bool opened = !(give_up && give_up());
  far_end_ = UniqueFd(::open(name_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!far_end_.valid()) fail(name_, "open");
  return opened;
}

std::vector<std::uint8_t> SerialDevice::read_available() {
  std::vector<std::uint8_t> out;
  std::uint8_t buffer[512];
  for (;;) {
    pollfd p{fd_.get(), POLLIN, 0};
    const int ready = ::poll(&p, 1, 0);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) fail(name_, "poll");
    if (ready == 0) return out;
    const ssize_t n = ::read(fd_.get(), buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) fail(name_, "read");
    if (n == 0) throw std::runtime_error(name_ + ": the device has gone (end of file)");
    out.insert(out.end(), buffer, buffer + n);
    if (static_cast<std::size_t>(n) < sizeof buffer) return out;
  }
}

std::size_t SerialDevice::write_some(std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    pollfd p{fd_.get(), POLLOUT, 0};
    const int ready = ::poll(&p, 1, 0);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) fail(name_, "poll");
    if (ready == 0) break;
    const ssize_t n = ::write(fd_.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) break;
    if (n < 0) fail(name_, "write");
    done += static_cast<std::size_t>(n);
  }
  return done;
}

void SerialDevice::write_all(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    bytes = bytes.subspan(write_some(bytes));
    if (bytes.empty()) break;
    pollfd p{fd_.get(), POLLOUT, 0};
    if (::poll(&p, 1, -1) < 0 && errno != EINTR) fail(name_, "poll");
    if ((p.revents & (POLLERR | POLLHUP)) != 0 && (p.revents & POLLOUT) == 0) {
      throw std::runtime_error(name_ + ": the device has gone");
    }
  }
}

}  // namespace sim

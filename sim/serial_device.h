// A serial line to the world outside the twin: a real serial device (a USB
// serial adapter with a board or a display on it) or a new pseudo-terminal
// that a terminal program or another program opens. Set to a baud rate, 8
// data bits, no parity, one stop bit, no flow control, raw (no echo, no line
// editing, no translation of line ends: every byte passes as it is).
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace sim {

// A file descriptor that closes itself.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void reset();

 private:
  int fd_ = -1;
};

// Sets an open terminal to `baud` 8N1, raw, no flow control, the modem
// lines ignored (CLOCAL); reads return what has arrived (VMIN 1, VTIME 0).
// Throws std::runtime_error naming `what` when the terminal refuses, and
// std::invalid_argument for a rate termios has no constant for.
void set_raw_8n1(int fd, std::uint32_t baud, const std::string& what);

class SerialDevice {
 public:
  // Opens the serial device at `path` for reading and writing (never as the
  // process's controlling terminal) and sets it as set_raw_8n1 says.
  // Throws std::runtime_error naming the path and the reason.
  static SerialDevice open(const std::string& path, std::uint32_t baud);
  // A new pseudo-terminal: this side is its master, the other end is the
  // terminal `name()` names (/dev/pts/N), set raw at `baud`. The device
  // keeps a handle on that end itself, so a program may open and close it
  // again and again (a terminal program started later, restarted) without
  // this side seeing a hang-up; what is written while nobody has it open
  // waits in the terminal's buffer.
  static SerialDevice open_pty(std::uint32_t baud);

  // The device's path (for a pseudo-terminal: the end to open).
  const std::string& name() const { return name_; }
  int fd() const { return fd_.get(); }
  bool pseudo_terminal() const { return pty_; }

  // For a pseudo-terminal: waits until a program has its other end open (at
  // once, for a device), as an emulator's serial socket waits for its
  // client, so that nothing is sent before anyone reads; asks `give_up`
  // every few milliseconds and returns false when it says so. What the
  // program set on the terminal stays as it set it.
  bool wait_until_opened(const std::function<bool()>& give_up);

  // Reads what has arrived, without waiting (empty: nothing has). Throws
  // std::runtime_error when the device fails or has gone (unplugged).
  std::vector<std::uint8_t> read_available();
  // Writes as much of `bytes` as the device takes now, without waiting;
  // returns how many it took. Throws std::runtime_error like read_available.
  std::size_t write_some(std::span<const std::uint8_t> bytes);
  // Writes all of `bytes`, waiting for the device to take them.
  void write_all(std::span<const std::uint8_t> bytes);

 private:
  SerialDevice(UniqueFd fd, UniqueFd far_end, std::string name)
      : fd_(std::move(fd)), far_end_(std::move(far_end)), name_(std::move(name)), pty_(far_end_.valid()) {}

  UniqueFd fd_;
  UniqueFd far_end_;  // a pseudo-terminal's other end, held open
  std::string name_;
  bool pty_;
};

}  // namespace sim

// A file the twin writes its outputs to (a trace, the VCD, the summary, the
// report), with the first failed write kept for the end of the run.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace sim {

// Owns a file opened for writing; throws std::runtime_error if it cannot be
// opened. A write that fails (a full disk, /dev/full) does not throw: the
// first error is kept, later writes are dropped, and error() tells it once
// the file is closed.
class OutputFile {
 public:
  explicit OutputFile(const std::string& path);
  ~OutputFile() { close(); }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  void write(std::string_view text);
  void flush();
  // Several processes carry one run on in turn, each having written the file
  // from its start (dosing-sim --gdb going back: sim/gdb/parking.h):
  // `*furthest`, shared between them, counts the bytes the one that got
  // furthest has written, and a write takes only what lies past it, so every
  // byte reaches the file once.
  void write_once_with(std::uint64_t* furthest);
  // Flushes and closes the file; the first error since it was opened, if any.
  const std::optional<std::string>& close();
  const std::optional<std::string>& error() const { return error_; }

 private:
  struct Closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };
  void failed();

  std::unique_ptr<std::FILE, Closer> file_;
  std::string path_;
  std::optional<std::string> error_;
  std::uint64_t written_ = 0;  // bytes given to write()
  std::uint64_t* furthest_ = nullptr;
};

}  // namespace sim

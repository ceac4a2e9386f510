// A file the twin writes its outputs to (a trace, the VCD, the summary, the
// report), with the first failed write kept for the end of the run.
#pragma once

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
};

}  // namespace sim

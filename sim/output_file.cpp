/*
 * Writes an output file through a large buffer and remembers the first failure instead of
 * throwing. When processes share a progress counter, bytes that another has already written are
 * skipped.
 */
#include "sim/output_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace sim {

OutputFile::OutputFile(const std::string& path) : file_(std::fopen(path.c_str(), "wb")), path_(path) {
  if (!file_) throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
  // Traces are written a line or a batch at a time: fewer, larger writes.
  std::setvbuf(file_.get(), nullptr, _IOFBF, 1 << 16);
}

void OutputFile::failed() {
  if (!error_) error_ = "cannot write " + path_ + ": " + std::strerror(errno);
}

void OutputFile::write_once_with(std::uint64_t* furthest) {
  furthest_ = furthest;
  if (*furthest_ < written_) *furthest_ = written_;
}

void OutputFile::write(std::string_view text) {
  const std::uint64_t start = written_;
  written_ += text.size();
  if (furthest_ != nullptr) {
    const std::uint64_t done = *furthest_;
    // If the furthest process reached byte 100 and this text covers 80 to 120, its first 20 bytes
    // are dropped.
    if (done > start) text.remove_prefix(static_cast<std::size_t>(std::min<std::uint64_t>(done - start, text.size())));
    if (written_ > done) *furthest_ = written_;
    if (text.empty()) return;
  }
  if (error_ || !file_) return;
  if (std::fwrite(text.data(), 1, text.size(), file_.get()) != text.size()) failed();
}

void OutputFile::flush() {
  if (!error_ && file_ && std::fflush(file_.get()) != 0) failed();
}

const std::optional<std::string>& OutputFile::close() {
  if (file_) {
    flush();
    // Closing can still report a failed write, so its result counts; release() keeps the deleter
    // from closing the file twice.
    if (std::fclose(file_.release()) != 0) failed();
  }
  return error_;
}

}  // namespace sim

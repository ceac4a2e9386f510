// The error every reader of the simulator's text inputs (scenario files,
// display projects) throws: it names the file and the line.
#pragma once

#include <stdexcept>
#include <string>

#include "sim/text_util.h"

namespace sim {

class InputError : public std::runtime_error {
 public:
  // line 0: the error concerns the file as a whole (it cannot be read).
  // The message quotes what was refused; it is shown printable (control bytes
  // escaped), so a file cannot clear or recolour the terminal it is read on.
  InputError(std::string file, int line, const std::string& message)
      : std::runtime_error(printable(line > 0 ? file + ":" + std::to_string(line) + ": " + message
                                              : file + ": " + message)),
        file_(std::move(file)),
        line_(line) {}

  const std::string& file() const { return file_; }
  int line() const { return line_; }

 private:
  std::string file_;
  int line_;
};

}  // namespace sim

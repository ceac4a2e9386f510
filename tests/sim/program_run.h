// Runs a program through the shell, for the tests of dosing-sim as a program.
#pragma once

#include <cstdio>
#include <string>
#include <utility>

namespace simtest {

// Runs a shell command; its exit status (as waitpid gives it) and its output.
inline std::pair<int, std::string> run_program(const std::string& command) {
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {-1, "popen failed"};
  std::string output;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  return {::pclose(pipe), output};
}

}  // namespace simtest

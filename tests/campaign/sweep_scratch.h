// A fresh scratch directory of the sweep tests, in the test's TEST_TMPDIR.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace campaign {

inline std::string scratch(const std::string& name) {
  const char* base = std::getenv("TEST_TMPDIR");
  const std::string dir = std::string(base ? base : "/tmp/") + name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace campaign

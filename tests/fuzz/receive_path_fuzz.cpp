// libFuzzer entry: every input is a program for the receive path harness; a
// broken invariant aborts, so the fuzzer keeps the input as a crash.
#include <cstdlib>

#include "tests/fuzz/receive_path_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!fuzz::run_receive_program({data, size}).empty()) std::abort();
  return 0;
}

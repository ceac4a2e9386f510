// libFuzzer entry of one harness, chosen when the fuzzer is built
// (DOSING_FUZZ_HARNESS): a broken check aborts, so the fuzzer keeps the input
// as a crash.
#include <algorithm>
#include <cstdlib>

#include "tests/fuzz/harnesses.h"

namespace {

constexpr const fuzz::Harness& kHarness =
    *std::find_if(fuzz::kHarnesses.begin(), fuzz::kHarnesses.end(),
                  [](const fuzz::Harness& h) { return h.name == DOSING_FUZZ_HARNESS; });

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!kHarness.run({data, size}).empty()) std::abort();
  return 0;
}

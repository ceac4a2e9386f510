// Runs a test body in a forked child: the firmware's static data starts as a
// power-on leaves it, and nothing the body does leaks into the next test.
//
//   TEST(Queue, ...) { EXPECT_TRUE(test::in_fresh_process([] { ...assertions... })); }
//
// Assertions inside the body report in the child as usual; the call answers
// true when the child ended without a failed assertion, an exception or a
// crash.
#pragma once

#include <functional>

namespace test {

bool in_fresh_process(const std::function<void()>& body);

}  // namespace test

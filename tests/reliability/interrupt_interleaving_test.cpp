// The receive interrupt at every instruction boundary inside the frame reader
// and the string reader. The test single-steps the reader with the CPU's trap
// flag; the trap handler plays the receive interrupt: at the chosen step it
// stores bytes in the queue, exactly as the interrupt handler does. Every
// step is tried (in the long scans of a nearly full queue: every step of the
// first 100 and the last 150, and every 11th in between, a prime stride that
// meets every instruction of the repeating scan loop), and after each run the
// queue must hold what it held plus the new bytes, less at most one complete
// frame taken whole, less the 0xFF bytes at its head that no frame begins
// with, or, for a full queue without a frame, nothing.
#include <gtest/gtest.h>
#include <signal.h>
#include <ucontext.h>

#include <cstring>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "display/NexHardware.h"
#include "display/NexHardware_internal.h"
#include "display/nex_queue.h"
#include "tests/display/support/display_link.h"

#if defined(__x86_64__) && defined(__linux__)

namespace {

constexpr unsigned long kTrapFlag = 0x100;

volatile unsigned long g_step = 0;
volatile unsigned long g_fire_at = 0;
const std::vector<std::uint8_t>* g_arriving = nullptr;

void on_trap(int, siginfo_t*, void* context) {
  g_step = g_step + 1;
  if (g_step != g_fire_at) return;
  test::queue_bytes(*g_arriving);
  // The rest of the reader runs at full speed.
  static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_EFL] &= ~kTrapFlag;
}

// Runs `reader` one instruction at a time; the bytes arrive at step `fire_at`.
// Answers how many steps the reader took.
__attribute__((noinline)) unsigned long step_through(const std::function<void()>& reader,
                                                     unsigned long fire_at,
                                                     const std::vector<std::uint8_t>& arriving) {
  g_step = 0;
  g_fire_at = fire_at;
  g_arriving = &arriving;
  asm volatile("pushfq; orq %0, (%%rsp); popfq" ::"i"(kTrapFlag) : "cc", "memory");
  reader();
  asm volatile("pushfq; andq %0, (%%rsp); popfq" ::"i"(~kTrapFlag) : "cc", "memory");
  return g_step;
}

class TrapHandler {
 public:
  TrapHandler() {
    struct sigaction action {};
    action.sa_sigaction = on_trap;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTRAP, &action, &saved_);
  }
  ~TrapHandler() { sigaction(SIGTRAP, &saved_, nullptr); }
  TrapHandler(const TrapHandler&) = delete;
  TrapHandler& operator=(const TrapHandler&) = delete;

 private:
  struct sigaction saved_ {};
};

void fill(const std::vector<std::uint8_t>& bytes) {
  queue_reset(nex_uart_input_queue());
  test::queue_bytes(bytes);
}

// `stream` less the 0xFF bytes at its head, left over from a terminator.
std::deque<std::uint8_t> without_leftovers(std::deque<std::uint8_t> stream) {
  while (!stream.empty() && stream.front() == 0xFF) stream.pop_front();
  return stream;
}

// The bytes of `stream` less its first complete frame, or nothing when it has none.
std::optional<std::deque<std::uint8_t>> without_first_frame(std::deque<std::uint8_t> stream) {
  stream = without_leftovers(stream);
  int ff = 0;
  for (std::size_t i = 0; i < stream.size(); ++i) {
    if (stream[i] == 0xFF && ++ff == 3) {
      stream.erase(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(i + 1));
      return stream;
    }
  }
  return std::nullopt;
}

struct Case {
  friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
  const char* name;
  std::vector<std::uint8_t> queued;    // before the reader runs
  std::vector<std::uint8_t> arriving;  // stored by the interrupt at the chosen step
  bool full_drop_allowed;              // the reader may empty a full queue without a frame
};

class InterruptInsideReader : public ::testing::TestWithParam<Case> {};

std::vector<std::uint8_t> repeat(std::uint8_t byte, std::size_t n) { return std::vector<std::uint8_t>(n, byte); }

void check_every_step(const Case& c, const std::function<void()>& reader) {
  TrapHandler trap;
  // `queued` followed by what the queue can hold of the arriving bytes: at most 99.
  const auto then_arriving = [&c](std::deque<std::uint8_t> queued) {
    for (std::uint8_t byte : c.arriving) {
      if (queued.size() < QUEUE_SIZE - 1) queued.push_back(byte);
    }
    return queued;
  };
  const std::deque<std::uint8_t> before(c.queued.begin(), c.queued.end());
  const std::deque<std::uint8_t> stream = then_arriving(before);
  const auto taken = without_first_frame(stream);
  const auto taken_before = without_first_frame(before);

  fill(c.queued);
  const unsigned long steps = step_through(reader, 0, c.arriving);
  ASSERT_GT(steps, 10u) << "the trap flag did not single-step the reader";

  constexpr unsigned long kHead = 100, kTail = 150, kStride = 11;
  for (unsigned long at = 1; at <= steps + 1; at += (at > kHead && at + kTail < steps) ? kStride : 1) {
    fill(c.queued);
    if (step_through(reader, at, c.arriving) < at) {
      // The reader returned before the chosen step: the bytes come after it.
      test::queue_bytes(c.arriving);
    }
    const std::deque<std::uint8_t> after = test::queued();
    // The leftovers at the head may be dropped, before or after the bytes
    // came; the rest stays as it was.
    const bool unchanged =
        after == stream || after == without_leftovers(stream) || after == then_arriving(without_leftovers(before));
    const bool one_frame_taken = taken.has_value() && after == *taken;
    // A frame complete before the bytes came may be taken, the bytes then follow.
    const bool earlier_frame_taken = taken_before.has_value() && after == then_arriving(*taken_before);
    // A full queue without a frame may be emptied, before or after the bytes came.
    const std::deque<std::uint8_t> arrived_alone(c.arriving.begin(), c.arriving.end());
    const bool dropped = c.full_drop_allowed && (after.empty() || after == arrived_alone);
    ASSERT_TRUE(unchanged || one_frame_taken || earlier_frame_taken || dropped)
        << "interrupt at step " << at << " of " << steps << ": queue holds " << after.size()
        << " bytes";
  }
}

TEST_P(InterruptInsideReader, frame_reader_takes_one_frame_whole_or_leaves_the_queue_alone) {
  check_every_step(GetParam(), [] {
    std::uint8_t out[100] = {};
    display_read(out, sizeof out);
  });
}

TEST_P(InterruptInsideReader, string_reader_takes_one_frame_whole_or_leaves_the_queue_alone) {
  check_every_step(GetParam(), [] {
    char text[20];
    Nex_Recv_String(text, sizeof text);
  });
}

INSTANTIATE_TEST_SUITE_P(
    Queues, InterruptInsideReader,
    ::testing::Values(
        Case{"partial_string_completed_meanwhile", {0x70, 'a', 'b', 0xFF}, {0xFF, 0xFF}, false},
        Case{"partial_frame_and_more_partial_bytes", {0x65, 0x00}, {0x02, 0x01}, false},
        Case{"complete_frame_then_stray_bytes", {0x66, 0x00, 0xFF, 0xFF, 0xFF, 0x81}, {0x81, 0x70}, false},
        Case{"leftover_terminator_bytes_then_a_frame_completed_meanwhile", {0xFF, 0xFF, 0x1A, 0xFF}, {0xFF, 0xFF},
             false},
        // 97 queued bytes without a terminator: the arriving bytes fill the
        // queue; the one that finds it full is lost, and none overwrites a
        // byte the reader puts back.
        Case{"nearly_full_queue_filled_meanwhile", repeat(0x41, 97), {0x42, 0x43, 0x44}, true},
        Case{"full_queue_without_a_frame", repeat(0x41, 99), {0x70, 0xFF}, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

#endif

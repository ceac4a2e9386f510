/*
 * Checks the button's set-text and get-text calls, and the string reader beneath them, against a
 * simulated display. A test starts a link, schedules the display's answer, runs the call on the
 * simulated chip, and then compares the result, the bytes captured on the ports and the length of
 * the wait. The answer has to be scheduled before the request is made, because the request blocks
 * until it has a text or times out. The bodies run in fresh processes, since the input queue and
 * nex_lasterr outlive a single call.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "display/NexButton.h"
#include "tests/display/support/display_link.h"
#include "tests/display/support/serial_capture.h"
#include "tests/support/fresh_process.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using test::command;
using test::kSlack;
using test::kTickPeriod;

constexpr simchip::Ticks kAnswerDelay = simchip::from_ms(20);  // after the request: well inside the time-out

// Builds the code byte, the text and three 0xFF as terminator, so the frame is four bytes longer
// than the text: "Hello" gives 9 bytes. The text must hold no 0xFF itself, as that would count
// towards the terminator.
Bytes string_answer(const std::string& text) {
  std::string frame = static_cast<char>(RET_STRING) + text + "\xFF\xFF\xFF";
  return Bytes(frame.begin(), frame.end());
}

// A started link with a button "b0", its traffic captured from here on.
struct Link {
  explicit Link(std::uint8_t echo = 0) : capture(chip) {
    test::start_link_quietly(chip, capture, echo);
  }
  // The display sends `bytes`, starting `delay` from now.
  void answer_in(simchip::Ticks delay, const Bytes& bytes) {
    // The lambda keeps its own copy of `bytes`, so callers may pass a temporary. It also keeps
    // `this`, so the Link must stay alive and in place until the scheduled time has passed.
    chip.schedule(chip.now() + delay, [this, bytes] { chip.send_serial(test::kDisplayPort, bytes, test::kDisplayBaud); });
  }
  struct Result {
    std::uint16_t length;
    simchip::Ticks returned;
  };
  Result get_text(char* buffer, std::uint16_t len) {
    Result r{};
    chip.run_code([&] {
      r.length = NexBut_getText(&button, buffer, len);
      // Taken inside the run, before the drain below can move the clock on; otherwise the drain's
      // time would count as part of the wait.
      r.returned = chip.now();
    });
    test::drain(chip);
    return r;
  }
  // How long after taking its start value (once its command was handed over) the wait ended.
  simchip::Ticks waited(const Result& r) const { return r.returned - capture.commands(test::kDisplayPort).back().handed_over; }

  // Must stay declared before `capture`, which is constructed from it: members are built in
  // declaration order and destroyed in reverse.
  simchip::Chip chip;
  test::SerialCapture capture;
  NexEventObj button{0, 1, "b0", nullptr, nullptr};
};

TEST(NexButSetText, sends_name_txt_and_the_text_in_double_quotes) {
  EXPECT_TRUE(test::in_fresh_process([] {
    Link link;
    link.chip.run_code([&] { NexBut_setText(&link.button, "Start"); });
    test::drain(link.chip);
    EXPECT_EQ(link.capture.text(test::kDisplayPort), command("b0.txt=\"Start\""));
  }));
}

// The wait starts somewhere inside a tick. To see more than 100 ticks pass it needs the 101st tick
// edge, which comes between 100 and 101 periods after the start, hence the two bounds.
TEST(NexButGetText, without_an_answer_sends_get_name_txt_and_gives_0_after_more_than_100_and_at_most_101_ticks) {
  EXPECT_TRUE(test::in_fresh_process([] {
    Link link;
    char buffer[20] = "untouched";
    const auto r = link.get_text(buffer, sizeof buffer);
    EXPECT_EQ(r.length, 0u);
    EXPECT_STREQ(buffer, "untouched");
    EXPECT_EQ(link.capture.text(test::kDisplayPort), command("get b0.txt"));
    EXPECT_GT(link.waited(r), 100 * kTickPeriod);
    EXPECT_LE(link.waited(r), 101 * kTickPeriod + kSlack);
  }));
}

// `len` is the whole buffer size with the terminating zero included, so a `len` of 4 leaves room
// for "Hel" and gives 3.
struct LenCase {
  std::uint16_t len;
  const char* stored;
  std::uint16_t result;
};

class NexButGetTextLen : public ::testing::TestWithParam<LenCase> {};

TEST_P(NexButGetTextLen, stores_the_answer_cut_to_len_minus_one_and_returns_as_soon_as_it_is_complete) {
  const LenCase& c = GetParam();
  EXPECT_TRUE(test::in_fresh_process([&c] {
    Link link;
    link.answer_in(kAnswerDelay, string_answer("Hello"));
    char buffer[20];
    // With no zero in the buffer beforehand, the string comparison below holds only if the call
    // wrote the terminator itself, even for a `len` of 1.
    std::memset(buffer, '#', sizeof buffer);
    const auto r = link.get_text(buffer, c.len);
    EXPECT_EQ(r.length, c.result);
    EXPECT_STREQ(buffer, c.stored);
    if (c.result != 0) {
      // The last byte received is the final 0xFF of the answer, so the call has to return right
      // after the frame is complete rather than at the time-out.
      EXPECT_LE(r.returned - link.capture.received(test::kDisplayPort).back().end, kSlack);
    } else {
      // With a `len` of 1 the text is cut to nothing and its length is 0, the same result as for
      // no answer, so the request goes on waiting although the frame has been taken.
      EXPECT_GT(link.waited(r), 100 * kTickPeriod) << "an empty text ends the wait";
    }
  }));
}

INSTANTIATE_TEST_SUITE_P(Lengths, NexButGetTextLen,
                         ::testing::Values(LenCase{20, "Hello", 5}, LenCase{4, "Hel", 3}, LenCase{1, "", 0}));

// The return code is consumed and stored, but it does not cut the request short: a caller that
// gets 0 has waited the full time and can then look at nex_lasterr.
TEST(NexButGetText, return_code_before_the_time_out_goes_to_nex_lasterr_and_the_wait_runs_to_its_end) {
  EXPECT_TRUE(test::in_fresh_process([] {
    Link link;
    link.answer_in(kAnswerDelay, {RET_INVALID_VAR_NAME, 0xFF, 0xFF, 0xFF});
    char buffer[20];
    const auto r = link.get_text(buffer, sizeof buffer);
    EXPECT_EQ(r.length, 0u);
    EXPECT_EQ(nex_lasterr, RET_INVALID_VAR_NAME);
    EXPECT_GT(link.waited(r), 100 * kTickPeriod);
  }));
}

// Both frames are scheduled for the same moment and the test relies on them going out in the order
// of the calls. The empty queue at the end shows that the touch frame was consumed too, not left
// for the event loop.
TEST(NexButGetText, touch_event_before_the_answer_is_dropped_and_the_answer_still_taken) {
  EXPECT_TRUE(test::in_fresh_process([] {
    Link link;
    link.answer_in(kAnswerDelay, {0x65, 0x00, 0x02, 0x01, 0xFF, 0xFF, 0xFF});
    link.answer_in(kAnswerDelay, string_answer("ok"));
    char buffer[20];
    const auto r = link.get_text(buffer, sizeof buffer);
    EXPECT_EQ(r.length, 2u);
    EXPECT_STREQ(buffer, "ok");
    EXPECT_TRUE(test::queued().empty());
  }));
}

TEST(NexButGetText, answer_that_comes_after_its_time_out_is_taken_by_the_next_request) {
  EXPECT_TRUE(test::in_fresh_process([] {
    Link link;
    // 130 ms lies beyond the wait of the first request. The 50 ms added after it give the seven
    // bytes of the answer, about 7 ms at 9600 baud, time to arrive before the second request.
    // Nothing in an answer says which request it belongs to, so the second one takes it.
    link.answer_in(simchip::from_ms(130), string_answer("old"));
    char buffer[20] = "";
    EXPECT_EQ(link.get_text(buffer, sizeof buffer).length, 0u);
    link.chip.advance_to(link.chip.now() + simchip::from_ms(50));
    const auto r = link.get_text(buffer, sizeof buffer);
    EXPECT_EQ(r.length, 3u);
    EXPECT_STREQ(buffer, "old");
    EXPECT_LE(link.waited(r), kSlack) << "the stale answer was queued already";
  }));
}

TEST(NexButGetText, with_the_echo_on_echoes_the_command_and_then_the_received_text_without_a_line_end) {
  EXPECT_TRUE(test::in_fresh_process([] {
    Link link(1);
    link.answer_in(kAnswerDelay, string_answer("abc"));
    char buffer[20];
    EXPECT_EQ(link.get_text(buffer, sizeof buffer).length, 3u);
    EXPECT_EQ(link.capture.text(test::kEchoPort), ":CMD=get b0.txt:SRCV=abc");
  }));
}

struct NoRoomCase {
  const char* name;
  bool null_buffer;
  std::uint16_t len;
};

class NoRoomForTheText : public ::testing::TestWithParam<NoRoomCase> {};

// A complete answer is queued beforehand, so taking it would show as a shorter queue or an early
// return. The single captured command comes from the get-text call; the direct read sends nothing.
// With a `len` of 0 not even a terminating zero may be written.
TEST_P(NoRoomForTheText, recv_string_leaves_the_queue_alone_and_get_text_still_asks_and_waits_it_out) {
  const NoRoomCase& c = GetParam();
  EXPECT_TRUE(test::in_fresh_process([&c] {
    Link link;
    char storage[20] = "untouched";
    char* buffer = c.null_buffer ? nullptr : storage;
    const Bytes answer = string_answer("abc");
    test::queue_bytes(answer);
    link.chip.run_code([&] { EXPECT_EQ(Nex_Recv_String(buffer, c.len), 0u); });
    EXPECT_EQ(test::queued().size(), answer.size());
    const auto r = link.get_text(buffer, c.len);
    EXPECT_EQ(r.length, 0u);
    EXPECT_EQ(link.capture.text(test::kDisplayPort), command("get b0.txt"));
    EXPECT_GT(link.waited(r), 100 * kTickPeriod);
    EXPECT_EQ(test::queued().size(), answer.size());
    EXPECT_STREQ(storage, "untouched");
  }));
}

INSTANTIATE_TEST_SUITE_P(Cases, NoRoomForTheText,
                         ::testing::Values(NoRoomCase{"null_buffer", true, 20}, NoRoomCase{"len_0", false, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// The inner 0xFF counts as the first of three, so the frame ends with the last byte queued here.
// The text stops at the place of that inner 0xFF, and the 'b' after it is lost.
TEST(NexRecvString, 0xff_inside_a_string_answer_ends_the_text_there) {
  EXPECT_TRUE(test::in_fresh_process([] {
    test::queue_bytes({RET_STRING, 'a', 0xFF, 'b', 0xFF, 0xFF});
    char buffer[20];
    EXPECT_EQ(Nex_Recv_String(buffer, sizeof buffer), 1u);
    EXPECT_STREQ(buffer, "a");
  }));
}

TEST(NexRecvString, other_frames_are_taken_and_give_0) {
  EXPECT_TRUE(test::in_fresh_process([] {
    test::queue_bytes({RET_NUM, 0x01, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF});
    char buffer[20] = "untouched";
    EXPECT_EQ(Nex_Recv_String(buffer, sizeof buffer), 0u);
    EXPECT_STREQ(buffer, "untouched");
    EXPECT_EQ(nex_lasterr, 0xFF);
    EXPECT_TRUE(test::queued().empty());
  }));
}

class LongAnswer : public ::testing::TestWithParam<std::size_t> {};

// The echo has room for 99 characters: ":SRCV=" takes 6 and leaves 93 for the text. The stored
// text is not affected by that cut. A text of 95 makes a frame of 99 bytes, the longest tried here
// that still fits the queue.
TEST_P(LongAnswer, is_stored_whole_and_its_echo_is_cut_after_93_characters) {
  const std::size_t length = GetParam();
  EXPECT_TRUE(test::in_fresh_process([length] {
    Link link(1);
    std::string text;
    for (std::size_t i = 0; i < length; ++i) text.push_back(static_cast<char>('A' + i % 26));
    test::queue_bytes(string_answer(text));
    char buffer[100];
    link.chip.run_code([&] { EXPECT_EQ(Nex_Recv_String(buffer, sizeof buffer), length); });
    test::drain(link.chip);
    EXPECT_EQ(std::string(buffer), text);
    EXPECT_EQ(link.capture.text(test::kEchoPort), ":SRCV=" + text.substr(0, 93));
  }));
}

INSTANTIATE_TEST_SUITE_P(Lengths, LongAnswer, ::testing::Values(93u, 94u, 95u));

class AnswerTooLongForTheQueue : public ::testing::TestWithParam<std::size_t> {};

// A string answer of 96 or 97 characters does not fit the queue: the link
// drops it once the queue is full, and the one or two 0xFF of its terminator
// that arrive after the drop must not spoil the frames that follow.
TEST_P(AnswerTooLongForTheQueue, is_lost_and_the_frames_after_it_are_taken) {
  const std::size_t length = GetParam();
  EXPECT_TRUE(test::in_fresh_process([length] {
    Link link;
    link.answer_in(0, string_answer(std::string(length, 'A')));
    // The main loop polls the link while the answer arrives (about 100 ms).
    constexpr int kPolls = 150;
    // At 9600 baud a byte takes about 1.04 ms, so the longest answer, 101 bytes, needs some 105
    // ms. The 150 polls with 1 ms between them outlast it and also see the terminator bytes that
    // come after the drop.
    link.chip.run_code([] {
      for (int i = 0; i < kPolls; ++i) {
        Nex_Event_Loop(nullptr);
        wait_sys_ms(1);
      }
    });
    ASSERT_EQ(link.capture.received(test::kDisplayPort).size(), length + 4) << "the answer was not sent whole";
    link.answer_in(0, {RET_INVALID_VAR_NAME, 0xFF, 0xFF, 0xFF});
    link.chip.advance_to(link.chip.now() + simchip::from_ms(10));
    // Return codes are stored even when the list is null, so this call is enough to show that the
    // next frame is read from its first byte.
    link.chip.run_code([] { Nex_Event_Loop(nullptr); });
    EXPECT_EQ(nex_lasterr, RET_INVALID_VAR_NAME);
    link.answer_in(kAnswerDelay, string_answer("ok"));
    char buffer[20] = "";
    EXPECT_EQ(link.get_text(buffer, sizeof buffer).length, 2u);
    EXPECT_STREQ(buffer, "ok");
  }));
}

// These make frames of 100 and 101 bytes. The queue takes 99, which leaves one or two 0xFF to
// arrive after the drop.
INSTANTIATE_TEST_SUITE_P(Lengths, AnswerTooLongForTheQueue, ::testing::Values(96u, 97u));

}  // namespace

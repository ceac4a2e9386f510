/*
 * Checks how one call of the event loop takes a frame from the input queue and acts on it. Touch
 * frames go to the press or release handler of a matching record, return codes go to nex_lasterr,
 * and other frames are dropped. Most tests put bytes straight into the queue and need no chip;
 * those about arrival and echo run on a simulated one. Handlers append to a shared list that the
 * checks read afterwards, so tests run in fresh processes to start with an empty list, an empty
 * queue and an unset nex_lasterr.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/display/support/display_link.h"
#include "tests/display/support/serial_capture.h"
#include "tests/support/fresh_process.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A touch code, then page 0, component 2 and the event value 1 for a press, closed by three 0xFF.
// The page and component match the ids in Records.
const Bytes kTouch = {0x65, 0x00, 0x02, 0x01, 0xFF, 0xFF, 0xFF};

// Holds a copy of the frame bytes, because the checks run after the loop has returned and the
// handler's pointer need not be valid by then.
struct HandlerCall {
  NexEventObj* obj;
  bool press;
  Bytes frame;  // its first four bytes
  std::size_t size;
};

std::vector<HandlerCall> g_calls;  // one test per process: starts empty

// Copies four bytes whatever `size` says, so it may only be run for frames of at least four bytes.
// `size` is kept as passed so that the tests can check it separately.
void on_press(NexEventObj* obj, const std::uint8_t* frame, std::size_t size) {
  g_calls.push_back({obj, true, Bytes(frame, frame + 4), size});
}
void on_release(NexEventObj* obj, const std::uint8_t* frame, std::size_t size) {
  g_calls.push_back({obj, false, Bytes(frame, frame + 4), size});
}

// Records on page 0; `first` and `second` are the two that can be listed.
struct Records {
  // Both records carry the same page and component ids, so the frame cannot tell them apart; the
  // tests recognise the one that was chosen by its address.
  NexEventObj first{0, 2, "b0", on_press, on_release};
  NexEventObj second{0, 2, "b1", on_press, on_release};
};

// kEmpty is a list whose first entry is already the null that ends it, while kNull passes no list
// at all. kFirstWithoutHandlers puts a second record with handlers behind the first, so a walk
// that went on after the first match would be noticed.
enum class List { kFirstOnly, kTwoWithSameIds, kFirstWithoutHandlers, kOtherComponent, kOtherPage, kEmpty, kNull };

struct DispatchCase {
  const char* name;
  std::uint8_t event;
  List list;
  int calls;         // 0 or 1, always on the first record
  bool press = true; // which handler, when one runs
};

class EventLoopDispatch : public ::testing::TestWithParam<DispatchCase> {};

TEST_P(EventLoopDispatch, runs_the_handler_of_the_first_matching_record_only) {
  const DispatchCase& c = GetParam();
  EXPECT_TRUE(test::in_fresh_process([&c] {
    Records r;
    // One slot more than the two records, so the list still ends in null when both are in it.
    NexEventObj* list[3] = {&r.first, nullptr, nullptr};
    switch (c.list) {
      case List::kFirstOnly: break;
      case List::kTwoWithSameIds: list[1] = &r.second; break;
      case List::kFirstWithoutHandlers:
        r.first.pushhandler = r.first.pophandler = nullptr;
        list[1] = &r.second;
        break;
      case List::kOtherComponent: r.first.cid = 3; break;
      case List::kOtherPage: r.first.pid = 1; break;
      case List::kEmpty: list[0] = nullptr; break;
      case List::kNull: break;
    }
    Bytes frame = kTouch;
    frame[3] = c.event;
    test::queue_bytes(frame);
    Nex_Event_Loop(c.list == List::kNull ? nullptr : list);
    // Stops the body here on a mismatch, because the checks below read g_calls[0], which does not
    // exist if no handler ran.
    ASSERT_EQ(static_cast<int>(g_calls.size()), c.calls);
    if (c.calls == 1) {
      EXPECT_EQ(g_calls[0].obj, &r.first);
      EXPECT_EQ(g_calls[0].press, c.press);
      EXPECT_EQ(g_calls[0].frame, (Bytes{0x65, 0x00, 0x02, c.event}));
      EXPECT_EQ(g_calls[0].size, 4u);
    }
    // Holds for all the cases: a touch that matches no record, or meets a null list, is still
    // consumed and is not offered again on the next call.
    EXPECT_TRUE(test::queued().empty()) << "the frame was not taken";
  }));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EventLoopDispatch,
    ::testing::Values(DispatchCase{"press_runs_the_press_handler", D_PRESS, List::kFirstOnly, 1, true},
                      DispatchCase{"release_runs_the_release_handler", D_RELEASE, List::kFirstOnly, 1, false},
                      DispatchCase{"other_event_value_runs_neither", 2, List::kFirstOnly, 0},
                      DispatchCase{"second_record_with_the_same_ids_is_never_looked_at", D_PRESS,
                                   List::kTwoWithSameIds, 1, true},
                      DispatchCase{"first_match_without_handler_ends_the_walk", D_PRESS,
                                   List::kFirstWithoutHandlers, 0},
                      DispatchCase{"other_component_id_does_not_match", D_PRESS, List::kOtherComponent, 0},
                      DispatchCase{"other_page_id_does_not_match", D_PRESS, List::kOtherPage, 0},
                      DispatchCase{"empty_list_runs_nothing", D_PRESS, List::kEmpty, 0},
                      DispatchCase{"null_list_runs_nothing", D_PRESS, List::kNull, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The first frame has three bytes before its terminator. The second looks as if it had four, but
// its inner 0xFF counts as one of the three terminator bytes, so of its six bytes only 6 - 3 = 3
// count as payload. A handler run for either would be given too few bytes.
TEST(EventLoop, touch_frame_shorter_than_four_bytes_is_dropped_without_running_a_handler) {
  for (const Bytes& frame : {Bytes{0x65, 0x00, 0x02, 0xFF, 0xFF, 0xFF}, Bytes{0x65, 0xFF, 0x02, 0x01, 0xFF, 0xFF}}) {
    EXPECT_TRUE(test::in_fresh_process([&frame] {
      Records r;
      NexEventObj* list[] = {&r.first, nullptr};
      test::queue_bytes(frame);
      Nex_Event_Loop(list);
      EXPECT_TRUE(g_calls.empty());
      EXPECT_TRUE(test::queued().empty());
    }));
  }
}

// An expected `lasterr` of 0xFF means that no return code was stored, as that is what nex_lasterr
// reads in a fresh process after a dropped frame.
struct CodeCase {
  const char* name;
  Bytes frame;
  std::uint8_t lasterr;
};

class EventLoopReturnCode : public ::testing::TestWithParam<CodeCase> {};

TEST_P(EventLoopReturnCode, stores_return_codes_in_nex_lasterr_and_drops_other_frames) {
  const CodeCase& c = GetParam();
  EXPECT_TRUE(test::in_fresh_process([&c] {
    NexEventObj* list[] = {nullptr};
    test::queue_bytes(c.frame);
    Nex_Event_Loop(list);
    EXPECT_EQ(nex_lasterr, c.lasterr);
    EXPECT_TRUE(test::queued().empty());
  }));
}

// Codes up to 0x23 are stored and 0x24 is the first that is not, so the two cases pin the upper
// end of the range. A return code may carry further bytes, as 0x00 does here, and the first byte
// alone is stored.
INSTANTIATE_TEST_SUITE_P(
    Frames, EventLoopReturnCode,
    ::testing::Values(CodeCase{"invalid_variable_name", {0x1A, 0xFF, 0xFF, 0xFF}, 0x1A},
                      CodeCase{"display_started", {0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF}, 0x00},
                      CodeCase{"highest_return_code", {0x23, 0xFF, 0xFF, 0xFF}, 0x23},
                      CodeCase{"serial_overflow_is_dropped", {0x24, 0xFF, 0xFF, 0xFF}, 0xFF},
                      CodeCase{"current_page_is_dropped", {0x66, 0x00, 0xFF, 0xFF, 0xFF}, 0xFF},
                      CodeCase{"string_is_dropped", {0x70, 'o', 'k', 0xFF, 0xFF, 0xFF}, 0xFF},
                      CodeCase{"ready_is_dropped", {0x88, 0xFF, 0xFF, 0xFF}, 0xFF},
                      CodeCase{"touch_is_dropped", {0x65, 0x00, 0x02, 0x01, 0xFF, 0xFF, 0xFF}, 0xFF},
                      CodeCase{"stray_ff_before_a_return_code_is_skipped", {0xFF, 0x1A, 0xFF, 0xFF, 0xFF}, 0x1A}),
    [](const auto& info) { return std::string(info.param.name); });

// A second return code overwrites the first, so a caller that wants to see each one has to read
// nex_lasterr between calls.
TEST(EventLoop, takes_one_frame_per_call_in_order_of_arrival) {
  EXPECT_TRUE(test::in_fresh_process([] {
    NexEventObj* list[] = {nullptr};
    test::queue_bytes({0x1A, 0xFF, 0xFF, 0xFF, 0x05, 0xFF, 0xFF, 0xFF});
    Nex_Event_Loop(list);
    EXPECT_EQ(nex_lasterr, 0x1A);
    Nex_Event_Loop(list);
    EXPECT_EQ(nex_lasterr, 0x05);
  }));
}

class AfterStrayTerminatorBytes : public ::testing::TestWithParam<Bytes> {};

// Before the frames: stray 0xFF alone, or the tail of a frame whose head was lost.
TEST_P(AfterStrayTerminatorBytes, return_code_touch_and_string_frames_are_each_taken) {
  const Bytes& stray = GetParam();
  EXPECT_TRUE(test::in_fresh_process([&stray] {
    Records r;
    NexEventObj* list[] = {&r.first, nullptr};
    test::queue_bytes(stray);
    test::queue_bytes({0x1A, 0xFF, 0xFF, 0xFF});
    test::queue_bytes(kTouch);
    test::queue_bytes({RET_STRING, 'o', 'k', 0xFF, 0xFF, 0xFF});
    // Stray 0xFF alone are skipped in the same call that takes the return code. The 'x', 'y' tail
    // needs one call more: its first three 0xFF close a frame of unknown code, which is dropped,
    // and the fourth is skipped by the next call. Stopping as soon as the code is stored keeps the
    // touch frame for the call below.
    for (int call = 0; call < 2 && nex_lasterr != 0x1A; ++call) Nex_Event_Loop(list);
    EXPECT_EQ(nex_lasterr, 0x1A);
    Nex_Event_Loop(list);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].frame, (Bytes{0x65, 0x00, 0x02, 0x01}));
    EXPECT_EQ(g_calls[0].size, 4u);
    char text[20] = "";
    // Read directly, because the event loop would take a string frame and drop it.
    EXPECT_EQ(Nex_Recv_String(text, sizeof text), 2u);
    EXPECT_STREQ(text, "ok");
    EXPECT_TRUE(test::queued().empty());
  }));
}

INSTANTIATE_TEST_SUITE_P(Bytes, AfterStrayTerminatorBytes,
                         ::testing::Values(Bytes{0xFF}, Bytes{0xFF, 0xFF}, Bytes{'x', 'y', 0xFF, 0xFF, 0xFF, 0xFF}));

TEST(EventLoop, frame_arriving_on_the_display_port_in_two_parts_reaches_its_handler_once_complete) {
  EXPECT_TRUE(test::in_fresh_process([] {
    simchip::Chip chip;
    test::start_link(chip, 0);
    Records r;
    NexEventObj* list[] = {&r.first, nullptr};
    chip.send_serial(test::kDisplayPort, {0x65, 0x00, 0x02}, test::kDisplayBaud);
    // Three bytes take about 3.1 ms at 9600 baud and the four sent later about 4.2 ms, so 5 ms is
    // enough for each part to be queued before the loop is called.
    chip.advance_to(chip.now() + simchip::from_ms(5));
    chip.run_code([&] { Nex_Event_Loop(list); });
    EXPECT_TRUE(g_calls.empty());
    chip.send_serial(test::kDisplayPort, {0x01, 0xFF, 0xFF, 0xFF}, test::kDisplayBaud);
    chip.advance_to(chip.now() + simchip::from_ms(5));
    chip.run_code([&] { Nex_Event_Loop(list); });
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_TRUE(g_calls[0].press);
  }));
}

struct EchoCase {
  const char* name;
  Bytes frame;
  bool null_list;
  std::string echo;
};

class EventLoopEcho : public ::testing::TestWithParam<EchoCase> {};

// The echo goes out on its own port; the display port must stay silent, since bytes sent there
// would reach the display as a command.
TEST_P(EventLoopEcho, with_the_echo_on_reports_each_frame_acted_on) {
  const EchoCase& c = GetParam();
  EXPECT_TRUE(test::in_fresh_process([&c] {
    simchip::Chip chip;
    test::SerialCapture capture(chip);
    test::start_link_quietly(chip, capture, 1);
    NexEventObj* empty[] = {nullptr};
    test::queue_bytes(c.frame);
    chip.run_code([&] { Nex_Event_Loop(c.null_list ? nullptr : empty); });
    test::drain(chip);
    EXPECT_EQ(capture.text(test::kEchoPort), c.echo);
    EXPECT_TRUE(capture.bytes(test::kDisplayPort).empty());
  }));
}

// The ready echo starts with a semicolon, the others with a colon. Expected texts that hold a zero
// byte are given with their length, as the literal would otherwise end at the zero: ";RE=" and
// three payload bytes make 7. In the case with 0xFF inside, five bytes less three give a frame of
// 2, so one payload byte is echoed. It is the place of the 0xFF, shown as zero, and the 'A' behind
// it falls outside.
INSTANTIATE_TEST_SUITE_P(
    Frames, EventLoopEcho,
    ::testing::Values(
        EchoCase{"return_code", {0x1A, 0xFF, 0xFF, 0xFF}, false, ":ER=1a"},
        EchoCase{"touch_with_an_empty_list", {0x65, 0x00, 0x02, 0x01, 0xFF, 0xFF, 0xFF}, false, ":TE=0;2;1"},
        EchoCase{"touch_with_a_null_list_is_not_echoed", {0x65, 0x00, 0x02, 0x01, 0xFF, 0xFF, 0xFF}, true, ""},
        EchoCase{"ready", {0x88, 0xFF, 0xFF, 0xFF}, false, ";RE="},
        EchoCase{"ready_with_payload_sends_it_unchanged", {0x88, 0x41, 0x00, 0x42, 0xFF, 0xFF, 0xFF}, false,
                 std::string(";RE=A\0B", 7)},
        EchoCase{"ready_with_0xff_inside_shows_a_zero_in_its_place", {0x88, 0xFF, 0x41, 0xFF, 0xFF}, false,
                 std::string(";RE=\0", 5)},
        EchoCase{"serial_overflow_is_not_echoed", {0x24, 0xFF, 0xFF, 0xFF}, false, ""},
        EchoCase{"current_page_is_not_echoed", {0x66, 0x00, 0xFF, 0xFF, 0xFF}, false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EventLoop, with_the_echo_off_a_ready_frame_sends_nothing_and_the_echo_port_stays_unclocked) {
  EXPECT_TRUE(test::in_fresh_process([] {
    simchip::Chip chip;
    test::SerialCapture capture(chip);
    test::start_link_quietly(chip, capture, 0);
    NexEventObj* empty[] = {nullptr};
    test::queue_bytes({0x88, 0xFF, 0xFF, 0xFF});
    const simchip::Ticks before = chip.now();
    chip.run_code([&] { Nex_Event_Loop(empty); });
    // The simulated clock moves when code accesses the bus, so an unchanged time shows that the
    // call touched no peripheral register at all.
    EXPECT_EQ(chip.now(), before) << "touched the bus";
    test::drain(chip);
    EXPECT_TRUE(capture.bytes(test::kEchoPort).empty());
    EXPECT_TRUE(capture.bytes(test::kDisplayPort).empty());
    EXPECT_EQ(chip.peek32(RCC_APB2ENR) & RCC_APB2ENR_USART1EN, 0u);
  }));
}

}  // namespace

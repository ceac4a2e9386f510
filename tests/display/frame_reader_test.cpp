/*
 * Checks the function that takes one frame from the input queue into a caller's buffer. It looks
 * for three 0xFF, which need not be adjacent, and returns the number of bytes taken for the frame
 * less those three, or 0 if there is no frame to give. Each test queues bytes, reads, and compares
 * the result, the buffer and what is still queued. An incomplete frame has to stay for a later
 * call, while leading 0xFF and a full queue without a frame are thrown away.
 */
#include <gtest/gtest.h>

#include <array>
#include <deque>
#include <vector>

#include "display/NexHardware_internal.h"
#include "tests/display/support/display_link.h"
#include "tests/support/fresh_process.h"

namespace {

// Occurs in none of the queued bytes below, so a buffer byte with another value must have been
// written by the reader.
constexpr std::uint8_t kUntouched = 0xEE;
constexpr int kAny = -1;  // an expected byte of `out` that was left as it was

using Bytes = std::vector<std::uint8_t>;

// `out` may be longer than `result`, because the reader can store bytes beyond the length it
// returns, and it may store some even when it returns 0.
struct ReadCase {
  const char* name;
  Bytes queued;
  std::size_t out_size;
  std::size_t result;
  std::vector<int> out;  // the start of `out` afterwards; kAny: untouched
  Bytes left;            // what stays queued
};

class FrameReader : public ::testing::TestWithParam<ReadCase> {};

TEST_P(FrameReader, takes_one_complete_frame_or_leaves_the_queue_as_it_was) {
  const ReadCase& c = GetParam();
  EXPECT_TRUE(test::in_fresh_process([&c] {
    test::queue_bytes(c.queued);
    // Larger than the largest `out_size` used, so the bytes behind `out_size` act as a guard that
    // the second loop checks for overruns.
    std::array<std::uint8_t, 120> out;
    out.fill(kUntouched);
    EXPECT_EQ(display_read(out.data(), c.out_size), c.result);
    for (std::size_t i = 0; i < c.out.size(); ++i) {
      EXPECT_EQ(out[i], c.out[i] == kAny ? kUntouched : c.out[i]) << "byte " << i;
    }
    for (std::size_t i = c.out_size; i < out.size(); ++i) ASSERT_EQ(out[i], kUntouched) << "wrote byte " << i;
    EXPECT_EQ(test::queued(), std::deque<std::uint8_t>(c.left.begin(), c.left.end()));
  }));
}

// In the case with 0xFF inside the payload, the third 0xFF is the seventh byte, so the result is 7
// - 3 = 4 and the eighth byte stays queued. The inner 0xFF is not stored but keeps its place,
// which puts the last zero at index 4, outside the returned length. With an `out_size` of 4 a
// frame with four payload bytes is refused: room for the payload alone is not enough.
INSTANTIATE_TEST_SUITE_P(
    Cases, FrameReader,
    ::testing::Values(
        ReadCase{"touch_frame", {0x65, 0x00, 0x02, 0x01, 0xFF, 0xFF, 0xFF}, 100, 4, {0x65, 0x00, 0x02, 0x01}, {}},
        ReadCase{"ff_inside_a_payload_counts_toward_the_terminator",
                 {0x71, 0xFF, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF}, 100, 4, {0x71, kAny, 0x00, 0x00, 0x00}, {0xFF}},
        ReadCase{"three_ff_alone_are_taken_and_give_0", {0xFF, 0xFF, 0xFF}, 100, 0, {kAny, kAny, kAny}, {}},
        // No frame begins with 0xFF: one at the head is left of a terminator
        // and is dropped, counted towards no frame.
        ReadCase{"leftover_ff_before_a_return_code_is_dropped", {0xFF, 0x1A, 0xFF, 0xFF, 0xFF}, 100, 1, {0x1A, kAny},
                 {}},
        ReadCase{"two_leftover_ff_before_a_string_answer_are_dropped", {0xFF, 0xFF, 0x70, 'o', 'k', 0xFF, 0xFF, 0xFF},
                 100, 3, {0x70, 'o', 'k', kAny}, {}},
        ReadCase{"leftover_ff_before_an_incomplete_frame_is_dropped_and_the_frame_stays",
                 {0xFF, 0x65, 0x00, 0xFF, 0xFF}, 100, 0, {0x65, 0x00}, {0x65, 0x00, 0xFF, 0xFF}},
        ReadCase{"leftover_ff_alone_is_dropped", {0xFF}, 100, 0, {kAny}, {}},
        ReadCase{"byte_0x81_inside_a_frame_is_data", {0x65, 0x81, 0x02, 0x01, 0xFF, 0xFF, 0xFF}, 100, 4,
                 {0x65, 0x81, 0x02, 0x01}, {}},
        ReadCase{"byte_0x81_as_the_code_is_data", {0x81, 0xFF, 0xFF, 0xFF, 0x88}, 100, 1, {0x81}, {0x88}},
        ReadCase{"incomplete_frame_stays_queued", {0x65, 0x00, 0x02}, 100, 0, {}, {0x65, 0x00, 0x02}},
        ReadCase{"frame_longer_than_out_size_stays_queued", {0x65, 0x00, 0x02, 0x01, 0xFF, 0xFF, 0xFF}, 4, 0, {},
                 {0x65, 0x00, 0x02, 0x01, 0xFF, 0xFF, 0xFF}},
        ReadCase{"empty_queue", {}, 100, 0, {kAny}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FrameReader, frame_split_across_two_arrivals_is_taken_whole_once_complete) {
  EXPECT_TRUE(test::in_fresh_process([] {
    std::array<std::uint8_t, 100> out{};
    test::queue_bytes({0x65, 0x00, 0x02});
    const std::size_t read_before = nex_uart_input_queue()->read_offset;
    EXPECT_EQ(display_read(out.data(), out.size()), 0u);
    // The length of the queue alone would not show a read position that had moved, so the offset
    // is compared as well.
    EXPECT_EQ(nex_uart_input_queue()->read_offset, read_before);
    test::queue_bytes({0x01, 0xFF, 0xFF, 0xFF});
    EXPECT_EQ(display_read(out.data(), out.size()), 4u);
    EXPECT_EQ(out[0], 0x65);
    EXPECT_EQ(out[1], 0x00);
    EXPECT_EQ(out[2], 0x02);
    EXPECT_EQ(out[3], 0x01);
    EXPECT_TRUE(test::queued().empty());
  }));
}

TEST(FrameReader, two_queued_frames_are_taken_one_per_call) {
  EXPECT_TRUE(test::in_fresh_process([] {
    std::array<std::uint8_t, 100> out{};
    test::queue_bytes({0x1A, 0xFF, 0xFF, 0xFF, 0x66, 0x00, 0xFF, 0xFF, 0xFF});
    EXPECT_EQ(display_read(out.data(), out.size()), 1u);
    EXPECT_EQ(out[0], 0x1A);
    EXPECT_EQ(test::queued().size(), 5u);
    EXPECT_EQ(display_read(out.data(), out.size()), 2u);
    EXPECT_EQ(out[0], 0x66);
    EXPECT_EQ(out[1], 0x00);
    EXPECT_TRUE(test::queued().empty());
  }));
}

// The first read leaves one 0xFF at the head. If it were counted for the second frame, that frame
// would end one byte early and leave a 0xFF behind in turn.
TEST(FrameReader, 0xff_left_behind_by_a_payload_0xff_does_not_end_the_next_frame) {
  EXPECT_TRUE(test::in_fresh_process([] {
    std::array<std::uint8_t, 100> out{};
    test::queue_bytes({0x71, 0xFF, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x66, 0x00, 0xFF, 0xFF, 0xFF});
    EXPECT_EQ(display_read(out.data(), out.size()), 4u);
    EXPECT_EQ(display_read(out.data(), out.size()), 2u);
    EXPECT_EQ(out[0], 0x66);
    EXPECT_EQ(out[1], 0x00);
    EXPECT_TRUE(test::queued().empty());
  }));
}

TEST(FrameReader, full_queue_of_garbage_is_dropped_so_a_good_frame_behind_it_gets_through) {
  EXPECT_TRUE(test::in_fresh_process([] {
    std::array<std::uint8_t, 100> out{};
    // The queue holds one byte less than QUEUE_SIZE. Once it is full without a terminator no
    // further byte can enter, so the frame could never be completed and the reader has to empty
    // the queue.
    test::queue_bytes(Bytes(QUEUE_SIZE - 1, 0x41));
    EXPECT_EQ(queue_append_char(nex_uart_input_queue(), 0x41), QUEUE_FULL);
    EXPECT_EQ(display_read(out.data(), out.size()), 0u);
    EXPECT_TRUE(test::queued().empty());
    test::queue_bytes({0x65, 0x00, 0x02, 0x01, 0xFF, 0xFF, 0xFF});
    EXPECT_EQ(display_read(out.data(), out.size()), 4u);
    EXPECT_EQ(out[0], 0x65);
  }));
}

TEST(FrameReader, full_queue_that_holds_a_complete_frame_gives_that_frame_and_keeps_the_rest) {
  EXPECT_TRUE(test::in_fresh_process([] {
    std::array<std::uint8_t, 100> out{};
    // QUEUE_SIZE - 5 bytes and the four below fill the queue to its limit of QUEUE_SIZE - 1. The
    // search for a complete frame must come before the emptying of a full queue, or this frame and
    // the 0x42 behind it would be lost.
    test::queue_bytes(Bytes(QUEUE_SIZE - 5, 0x41));
    test::queue_bytes({0xFF, 0xFF, 0xFF, 0x42});
    EXPECT_EQ(display_read(out.data(), out.size()), QUEUE_SIZE - 5);
    EXPECT_EQ(test::queued(), std::deque<std::uint8_t>{0x42});
  }));
}

}  // namespace

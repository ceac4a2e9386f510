/*
 * Checks a ring queue that advances an offset before using the slot, so equal offsets mean empty
 * and one slot stays unused. The tests pin the state after a reset, the answer of an empty queue,
 * and a complete fill and drain. The last one runs from every slot, so the wrap falls at a
 * different byte each time.
 */
#include <gtest/gtest.h>

#include "display/nex_queue.h"
#include "tests/support/fresh_process.h"

namespace {

constexpr std::size_t kCapacity = QUEUE_SIZE - 1;

std::uint8_t nth_byte(std::size_t i) { return static_cast<std::uint8_t>(i); }  // 0..98: never 0x80 or 0x81

TEST(Queue, reset_zeroes_every_slot_and_both_offsets_so_the_first_byte_goes_into_slot_1) {
  EXPECT_TRUE(test::in_fresh_process([] {
    queue q;
    // Dirty slots and unequal offsets make sure the zeros checked below come from the reset.
    for (std::size_t i = 0; i < QUEUE_SIZE; ++i) q.q[i] = 0xAA;
    q.read_offset = 17;
    q.write_offset = 42;
    queue_reset(&q);
    for (std::size_t i = 0; i < QUEUE_SIZE; ++i) ASSERT_EQ(q.q[i], 0) << "slot " << i;
    EXPECT_EQ(q.read_offset, 0u);
    EXPECT_EQ(q.write_offset, 0u);
    EXPECT_EQ(queue_append_char(&q, 0x65), 0x65);
    EXPECT_EQ(q.q[1], 0x65);
  }));
}

TEST(Queue, take_from_an_empty_queue_answers_queue_empty_and_changes_nothing) {
  EXPECT_TRUE(test::in_fresh_process([] {
    queue q;
    queue_reset(&q);
    EXPECT_EQ(queue_get_char(&q), QUEUE_EMPTY);
    EXPECT_EQ(q.read_offset, 0u);
  }));
}

class QueueAtRingPosition : public ::testing::TestWithParam<std::size_t> {};

TEST_P(QueueAtRingPosition, holds_99_bytes_refuses_the_100th_and_gives_them_back_in_order) {
  const std::size_t start = GetParam();
  EXPECT_TRUE(test::in_fresh_process([start] {
    queue q;
    queue_reset(&q);
    q.read_offset = start;
    q.write_offset = start;
    for (std::size_t i = 0; i < kCapacity; ++i) ASSERT_EQ(queue_append_char(&q, nth_byte(i)), nth_byte(i));
    // The write offset stops one slot behind the start: from 17, (17 + 99) % 100 = 16. One more
    // step would make the offsets equal, which reads as empty.
    const std::size_t full_at = (start + kCapacity) % QUEUE_SIZE;
    EXPECT_EQ(q.write_offset, full_at);
    EXPECT_EQ(queue_append_char(&q, 0x5A), QUEUE_FULL);
    EXPECT_EQ(q.write_offset, full_at);
    EXPECT_EQ(q.q[start], 0) << "the refused byte was stored";
    for (std::size_t i = 0; i < kCapacity; ++i) ASSERT_EQ(queue_get_char(&q), nth_byte(i));
    EXPECT_EQ(queue_get_char(&q), QUEUE_EMPTY);
    EXPECT_EQ(q.read_offset, full_at);
  }));
}

INSTANTIATE_TEST_SUITE_P(EveryStart, QueueAtRingPosition, ::testing::Range<std::size_t>(0, QUEUE_SIZE));

}  // namespace

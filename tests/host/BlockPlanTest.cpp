/*
 * Checks how a plan cuts a file into inclusive byte ranges and keeps account of what came back.
 * Take hands out a ticket with a start and an end, and Return gives the ticket back with the
 * number of bytes written. DoneBytes, Complete and the next Take then show what the plan made of
 * it.
 */
#include <gtest/gtest.h>

#include "BlockPlan.h"

namespace {

TEST(BlockPlan, CutsTheFileIntoBlocksWithAShortLastOne) {
  // 10 bytes in blocks of 4 give 0..3, 4..7 and 8..9: the end is the last byte of the range, not
  // one past it.
  BlockPlan plan(10, 4);
  std::vector<std::pair<uint64_t, uint64_t>> ranges;
  while (auto taken = plan.Take()) ranges.emplace_back(taken->second.start, taken->second.end);
  EXPECT_EQ(ranges, (std::vector<std::pair<uint64_t, uint64_t>>{{0, 3}, {4, 7}, {8, 9}}));
  EXPECT_EQ(plan.TakenRanges(), 3u);
  EXPECT_FALSE(plan.Complete());
}

TEST(BlockPlan, CompleteAfterEveryRangeCameBackWhole) {
  BlockPlan plan(10, 4);
  auto a = plan.Take(), b = plan.Take(), c = plan.Take();
  // The ranges come back out of order, and the last one holds just 2 bytes (8..9), so 4 + 2 + 4
  // makes the 10 of DoneBytes.
  EXPECT_TRUE(plan.Return(b->first, 4));
  EXPECT_TRUE(plan.Return(c->first, 2));
  EXPECT_FALSE(plan.Complete());
  EXPECT_TRUE(plan.Return(a->first, 4));
  EXPECT_TRUE(plan.Complete());
  EXPECT_EQ(plan.DoneBytes(), 10u);
  EXPECT_FALSE(plan.Take().has_value());
}

TEST(BlockPlan, TheRestOfAFailedRangeIsHandedOutNext) {
  BlockPlan plan(12, 4);
  auto first = plan.Take();
  auto second = plan.Take();
  // The first source wrote 1 byte and failed: 1..3 comes next, before 8..11.
  EXPECT_FALSE(plan.Return(first->first, 1));
  EXPECT_EQ(plan.DoneBytes(), 1u);
  auto again = plan.Take();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->second.start, 1u);
  EXPECT_EQ(again->second.end, 3u);
  // The remainder comes under a ticket of its own, so it cannot be confused with the failed
  // attempt.
  EXPECT_NE(again->first, first->first);
  EXPECT_EQ(plan.Take()->second.start, 8u);
  (void)second;
}

TEST(BlockPlan, AFailureWithNothingWrittenQueuesTheWholeRange) {
  BlockPlan plan(8, 4);
  auto first = plan.Take();
  EXPECT_FALSE(plan.Return(first->first, 0));
  auto again = plan.Take();
  EXPECT_EQ(again->second.start, 0u);
  EXPECT_EQ(again->second.end, 3u);
}

TEST(BlockPlan, ATicketCountsOnceAndMoreThanTheRangeIsCapped) {
  BlockPlan plan(4, 4);
  auto only = plan.Take();
  EXPECT_TRUE(plan.Return(only->first, 100));
  EXPECT_EQ(plan.DoneBytes(), 4u);
  EXPECT_FALSE(plan.Return(only->first, 4));  // already given back
  EXPECT_EQ(plan.DoneBytes(), 4u);
  EXPECT_FALSE(plan.Return(12345, 4));  // never handed out
}

TEST(BlockPlan, AnEmptyFileIsCompleteAtOnce) {
  BlockPlan plan(0, 4);
  EXPECT_TRUE(plan.Complete());
  EXPECT_FALSE(plan.Take().has_value());
}

TEST(BlockPlan, LargeFilesUseSixtyFourBitOffsets) {
  // One byte more than five blocks of 1 GiB: the sixth block holds that single byte, and its end
  // no longer fits in 32 bits.
  const uint64_t size = (5ull << 30) + 1;
  BlockPlan plan(size, 1u << 30);
  uint64_t last = 0;
  size_t count = 0;
  while (auto taken = plan.Take()) {
    last = taken->second.end;
    ++count;
  }
  EXPECT_EQ(count, 6u);
  EXPECT_EQ(last, size - 1);
}

}  // namespace

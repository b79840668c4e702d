#include <gtest/gtest.h>

#include "UdpSocketManagerUploadBudget.h"

namespace {

TEST(UploadBudget, NoLimitAllowsAHundredMebibytesPerPump) {
  UploadBudget budget;
  EXPECT_EQ(budget.budget(), 104857600u);
  budget.count_sent(500000000);
  EXPECT_EQ(budget.budget(), 104857600u);
}

TEST(UploadBudget, LimitIsSpreadCumulativelyOverTenSlots) {
  UploadBudget budget;
  budget.set_limit(10000);
  // slot 0 of a fresh second: a tenth.
  EXPECT_EQ(budget.budget(), 1000u);
  budget.count_sent(600);
  EXPECT_EQ(budget.budget(), 400u);
  budget.count_sent(400);
  EXPECT_EQ(budget.budget(), 0u);
  budget.count_sent(300);  // control datagrams go out regardless and still count
  EXPECT_EQ(budget.budget(), 0u);
  // slot 1: 2000 allowed so far, 1300 used.
  budget.advance_slot();
  EXPECT_EQ(budget.budget(), 700u);
  // Idle slots let the second catch up, never past the limit.
  for (int i = 0; i < 8; ++i) budget.advance_slot();
  EXPECT_EQ(budget.slot(), 9u);
  EXPECT_EQ(budget.budget(), 10000u - 1300u);
  budget.count_sent(20000);
  EXPECT_EQ(budget.budget(), 0u);
  // The eleventh slot starts a new second: counter reset, 1000 in the first slot.
  budget.advance_slot();
  EXPECT_EQ(budget.slot(), 0u);
  EXPECT_EQ(budget.sent_this_second(), 0u);
  EXPECT_EQ(budget.budget(), 1000u);
}

TEST(UploadBudget, IntegerDivisionOfSmallLimits) {
  UploadBudget budget;
  budget.set_limit(15);
  EXPECT_EQ(budget.budget(), 1u);  // 15 * 1 / 10
  budget.advance_slot();
  EXPECT_EQ(budget.budget(), 3u);  // 15 * 2 / 10
  budget.set_limit(0xFFFFFFFFu);
  for (int i = 0; i < 8; ++i) budget.advance_slot();
  EXPECT_EQ(budget.budget(), 0xFFFFFFFFull);  // no overflow at the largest limit
}

}  // namespace

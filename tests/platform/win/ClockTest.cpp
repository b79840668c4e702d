/*
 * Checks the tick count, the microsecond clock and Sleep, first with the clock frozen and moved by
 * hand and then in real time. The fixture releases the clock after each frozen test, which the
 * real-time test relies on.
 */
#include <gtest/gtest.h>

#include "platform/win/Clock.h"

namespace {

struct FrozenClock : ::testing::Test {
  void TearDown() override { TestClock::Release(); }
};

TEST_F(FrozenClock, MovesOnlyWhenAdvanced) {
  TestClock::Freeze(5'000'000);
  EXPECT_EQ(GetTickCount(), 5000u);
  EXPECT_EQ(GetMonotonicMicros(), 5'000'000u);
  Sleep(2);
  EXPECT_EQ(GetTickCount(), 5000u);
  TestClock::AdvanceMs(1500);
  EXPECT_EQ(GetTickCount(), 6500u);
  // Ticks are whole milliseconds cut off: 6,500,999 microseconds still read as 6500, and one more
  // makes 6501.
  TestClock::Advance(999);
  EXPECT_EQ(GetTickCount(), 6500u);
  TestClock::Advance(1);
  EXPECT_EQ(GetTickCount(), 6501u);
}

TEST_F(FrozenClock, TickCountWrapsAt32Bits) {
  // Starts at tick 4294967285. 20 ms later the count has passed 2^32 and reads 9, yet the unsigned
  // difference is still 20.
  TestClock::Freeze((uint64_t{0xFFFFFFFF} - 10) * 1000);
  const uint32_t before = GetTickCount();
  TestClock::AdvanceMs(20);
  EXPECT_LT(GetTickCount(), before);
  EXPECT_EQ(static_cast<uint32_t>(GetTickCount() - before), 20u);
}

TEST(RealClock, IsMonotonicAndAdvances) {
  const uint64_t a = GetMonotonicMicros();
  Sleep(5);
  const uint64_t b = GetMonotonicMicros();
  EXPECT_GE(b - a, 5000u);
  EXPECT_FALSE(TestClock::IsFrozen());
}

}  // namespace

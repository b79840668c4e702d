#include <gtest/gtest.h>

#include "utp/Ledbat.h"

namespace utp {
namespace {

TEST(RttEstimator, FollowsTheTcpFormulasWithA500msFloor) {
  RttEstimator rtt;
  EXPECT_EQ(rtt.RtoMs(), 3000u);  // before any sample: the SYN's time-out
  rtt.Sample(800'000);            // rtt 800, var 400: 800 + 1600
  EXPECT_EQ(rtt.RttMs(), 800u);
  EXPECT_EQ(rtt.RtoMs(), 2400u);
  rtt.Sample(400'000);  // var += (400 - 400) / 4 = 400; rtt += -400 / 8 = 750
  EXPECT_EQ(rtt.RttMs(), 750u);
  EXPECT_EQ(rtt.RtoMs(), 750u + 1600u);
  RttEstimator fast;
  for (int i = 0; i < 20; ++i) fast.Sample(200);
  EXPECT_EQ(fast.RtoMs(), 500u);
}

TEST(BaseDelay, IsTheLowestSampleAcrossClockWrap) {
  BaseDelay base;
  const uint32_t offset = 0xFFFFFF00u;  // the two clocks differ by almost 2^32
  base.Add(offset + 50'000, 0);
  base.Add(offset + 20'000, 1000);  // wraps past 2^32 when added to the delay
  base.Add(offset + 90'000, 2000);
  EXPECT_EQ(base.QueueingDelay(offset + 20'000), 0u);
  EXPECT_EQ(base.QueueingDelay(offset + 120'000), 100'000u);
  EXPECT_EQ(base.QueueingDelay(offset + 10'000), 0u);  // below the base
}

TEST(BaseDelay, ForgetsMinimaOlderThanTwoMinutes) {
  BaseDelay base;
  base.Add(10'000, 0);
  base.Add(50'000, 61'000'000);
  base.Add(50'000, 122'000'000);  // the minute holding 10 ms has gone
  EXPECT_EQ(base.QueueingDelay(60'000), 10'000u);
}

TEST(CongestionWindow, GrowsAtMost3000BytesPerWindowBelowTarget) {
  CongestionWindow w(1377);
  const size_t start = w.Bytes();
  // One window's worth of acknowledgements with no queueing delay.
  size_t acked = 0;
  while (acked < start) {
    w.OnAck(1377, 0, true, 1 << 20);
    acked += 1377;
  }
  EXPECT_GT(w.Bytes(), start);
  EXPECT_LE(w.Bytes(), start + 3000 + 1377);
}

TEST(CongestionWindow, ShrinksAboveTargetAndHalvesOnLoss) {
  CongestionWindow w(1000);
  for (int i = 0; i < 200; ++i) w.OnAck(1000, 0, true, 1 << 20);
  const size_t grown = w.Bytes();
  w.OnAck(1000, 200'000, true, 1 << 20);  // twice the target
  EXPECT_LT(w.Bytes(), grown);
  const size_t before_loss = w.Bytes();
  w.OnLoss();
  EXPECT_EQ(w.Bytes(), before_loss / 2);
  w.OnTimeout();
  EXPECT_EQ(w.Bytes(), 1000u);
  w.OnLoss();
  EXPECT_EQ(w.Bytes(), 1000u);  // never below one packet
}

TEST(CongestionWindow, DoesNotGrowWhenTheSenderDidNotFillIt) {
  CongestionWindow w(1000);
  const size_t start = w.Bytes();
  for (int i = 0; i < 50; ++i) w.OnAck(1000, 0, false, 1 << 20);
  EXPECT_EQ(w.Bytes(), start);
  for (int i = 0; i < 500; ++i) w.OnAck(1000, 0, true, 30000);
  EXPECT_EQ(w.Bytes(), 30000u);  // capped by the other limits
}

}  // namespace
}  // namespace utp

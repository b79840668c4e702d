// Byte-exact transfers on the simulated network under a table of conditions,
// and the congestion control against a bottleneck with a large queue.

#include <gtest/gtest.h>

#include <algorithm>

#include "SimTransfer.h"

namespace utp_sim {
namespace {

struct Condition {
  const char* name;
  LinkConditions link;
};

class TransferUnder : public ::testing::TestWithParam<Condition> {};

constexpr uint64_t kMiB = 1024 * 1024;

TEST_P(TransferUnder, BothDirectionsArriveByteExact) {
  const Condition& c = GetParam();
  Transfer t(42, kMiB, kMiB);
  // The handshake on a clean link (a SYN is tried only twice), then the conditions.
  ASSERT_TRUE(t.Connect());
  t.net.SetLink(0, 1, c.link);
  t.net.SetLink(1, 0, c.link);
  const bool done = t.Finish(600'000);
  const UTPContextStats& sa = UTP_GetContextStats(t.net.Context(0));
  ASSERT_TRUE(done) << "a got " << t.a.received << ", b got " << t.b.received << ", errors " << t.a.error << "/"
                    << t.b.error << ", time-outs " << sa.timeouts << ", fast retransmits " << sa.fast_retransmits;
  for (const StreamPeer* p : {&t.a, &t.b}) {
    EXPECT_EQ(p->received, kMiB);
    EXPECT_EQ(p->mismatches, 0u);
    EXPECT_EQ(p->extra, 0u);
    EXPECT_EQ(p->error, 0);
    EXPECT_TRUE(p->eof);
  }
  EXPECT_EQ(UTP_GetSocketCount(t.net.Context(0)), 0u);
  EXPECT_EQ(UTP_GetSocketCount(t.net.Context(1)), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Conditions, TransferUnder,
    ::testing::Values(Condition{"clean", {}},                                  //
                      Condition{"loss1", {.loss = 0.01, .delay_ms = 10}},     //
                      Condition{"loss10", {.loss = 0.10, .delay_ms = 10}},    //
                      Condition{"loss30", {.loss = 0.30, .delay_ms = 10}},    //
                      Condition{"reorder", {.reorder = 0.2, .reorder_ms = 30, .delay_ms = 5}},
                      Condition{"duplicate", {.duplicate = 0.2, .delay_ms = 5}},
                      Condition{"delay100_jitter", {.delay_ms = 100, .jitter_ms = 20}},
                      Condition{"everything", {.loss = 0.05, .duplicate = 0.05, .reorder = 0.1, .delay_ms = 50,
                                               .jitter_ms = 10}}),
    [](const ::testing::TestParamInfo<Condition>& p) { return std::string(p.param.name); });

TEST(LargeTransfer, SixtyFourMiBArriveByteExact) {
  Transfer t(5, 64 * kMiB, 0);
  t.net.SetLink(0, 1, {.delay_ms = 1});
  t.net.SetLink(1, 0, {.delay_ms = 1});
  ASSERT_TRUE(t.Run(3'600'000));
  EXPECT_EQ(t.b.received, 64 * kMiB);
  EXPECT_EQ(t.b.mismatches, 0u);
}

// A 100 kB/s bottleneck with a queue of 2 s: a sender limited only by its
// windows (89 kB advertised by the peer) would hold almost a second of
// queue; the delay-based window keeps it near the 100 ms target.
TEST(CongestionControl, KeepsQueueingDelayNearTarget) {
  Transfer t(9, 4 * kMiB, 0);
  t.a.send_buffer = 1024 * 1024;
  t.net.SetLink(0, 1, {.delay_ms = 20, .rate = 100'000, .queue_bytes = 200'000});
  t.net.SetLink(1, 0, {.delay_ms = 20});
  const bool done = t.Run(600'000);
  const auto& st = UTP_GetContextStats(t.net.Context(1));
  ASSERT_TRUE(done) << "b got " << t.b.received << " error " << t.a.error << "/" << t.b.error << " resets "
                    << st.reset_sent << " sockets " << UTP_GetSocketCount(t.net.Context(1)) << " destroyed "
                    << t.b.destroyed << " eof " << t.b.eof << " now " << t.net.NowUs();
  EXPECT_EQ(t.b.mismatches, 0u);
  std::vector<uint32_t> delays = t.net.QueueDelaysUs(0, 1);
  ASSERT_GT(delays.size(), 1000u);
  // Steady state: skip the first quarter.
  delays.erase(delays.begin(), delays.begin() + static_cast<std::ptrdiff_t>(delays.size() / 4));
  std::sort(delays.begin(), delays.end());
  const uint32_t median = delays[delays.size() / 2];
  const uint32_t p95 = delays[delays.size() * 95 / 100];
  EXPECT_LT(p95, 250'000u) << "median " << median;
  EXPECT_GT(median, 20'000u) << "the link is kept busy";
}

}  // namespace
}  // namespace utp_sim

// uTP over real UDP on 127.0.0.1 between two sockets, each driven by its
// own thread: a transfer in both directions arrives byte-exact.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "StreamPeer.h"
#include "UdpLoopback.h"

namespace utp_sim {
namespace {


constexpr uint64_t kMiB = 1024 * 1024;

struct Acceptor {
  StreamPeer* peer = nullptr;
  static void OnIncoming(void* self, UTPSocket* socket) {
    static_cast<Acceptor*>(self)->peer->AttachAccepted(socket);
  }
};

// Batched with segmentation offload (how the benchmark runs), and one system
// call per datagram (how the UDP manager sends).
class LoopbackTransfer : public ::testing::TestWithParam<bool> {};

TEST_P(LoopbackTransfer, TransferArrivesByteExact) {
  const uint64_t a_to_b = 32 * kMiB, b_to_a = 4 * kMiB;
  StreamPeer a(1, a_to_b, 2, b_to_a), b(2, b_to_a, 1, a_to_b);
  Acceptor acceptor{&b};
  UdpLoopback::Options options;
  options.batch = GetParam();
  UdpLoopback ea(nullptr, nullptr, options), eb(&Acceptor::OnIncoming, &acceptor, options);
  ASSERT_TRUE(ea.ok() && eb.ok());
  const sockaddr_in to = eb.address();
  std::atomic<bool> b_done{false};
  std::thread tb([&] { b_done = eb.Run([&] { return b.Finished(); }, 60'000); });
  UTPSocket* s = UTP_Create(ea.context(), 0x1000 ^ 0x2000, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
  ASSERT_NE(s, nullptr);
  a.Attach(s);
  UTP_Connect(s);
  const bool a_done = ea.Run([&] { return a.Finished(); }, 60'000);
  tb.join();
  EXPECT_TRUE(a_done);
  EXPECT_TRUE(b_done);
  EXPECT_EQ(b.received, a_to_b);
  EXPECT_EQ(a.received, b_to_a);
  EXPECT_EQ(a.mismatches + b.mismatches + a.extra + b.extra, 0u);
  EXPECT_EQ(a.error, 0);
  EXPECT_EQ(b.error, 0);
}

INSTANTIATE_TEST_SUITE_P(Io, LoopbackTransfer, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "batched" : "plain"; });

}  // namespace
}  // namespace utp_sim

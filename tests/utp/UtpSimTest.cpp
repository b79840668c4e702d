// uTP on the simulated network: handshakes, transfers under a table of
// network conditions, failures, closing, keep-alive and congestion control.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <memory>

#include "SimNetwork.h"
#include "StreamPeer.h"
#include "utp/UtpPacket.h"

namespace utp_sim {
namespace {

// Drives uTP sockets over a simulated network and checks what both ends report, from connection
// set-up through resets and time-outs to an idle link. Most tests connect two endpoints: the
// callee's StreamPeer is placed in its Acceptor, Connect sends the SYN, and RunUntil advances
// simulated time until a condition holds or its limit in milliseconds runs out. Filters see each
// datagram in one direction and drop it by returning true, so they must be installed before
// Connect, which sends the first SYN before it returns. The final test builds its own network and
// runs many connections between one pair of endpoints.
constexpr uint32_t kIdA = 0x1357'9BDE;  // peer ids are even
constexpr uint32_t kIdB = 0x2468'ACE0;
constexpr size_t kA = 0;
constexpr size_t kB = 1;

// Hands the accepted socket to a prepared StreamPeer.
struct Acceptor {
  StreamPeer* peer = nullptr;
  std::vector<UTPSocket*> accepted;
  // Runs when an endpoint accepts a connection. The socket is recorded even when no peer is set,
  // so tests can count accepted sockets apart from attaching a stream to them.
  static void OnIncoming(void* self, UTPSocket* socket) {
    auto* a = static_cast<Acceptor*>(self);
    a->accepted.push_back(socket);
    if (a->peer) a->peer->AttachAccepted(socket);
  }
};

struct Sim : ::testing::Test {
  // The order of the AddEndpoint calls fixes the indices: the first endpoint is kA (0), the second
  // kB (1). TEST_F constructs the fixture without arguments, so these tests all run with seed 7 on
  // a fresh network.
  explicit Sim(uint64_t seed = 7) : net(seed) {
    net.AddEndpoint(&Acceptor::OnIncoming, &accept_a);
    net.AddEndpoint(&Acceptor::OnIncoming, &accept_b);
  }

  // `from` opens a connection to `to` with seed = both ids XORed.
  UTPSocket* Connect(size_t from, size_t to, StreamPeer& peer) {
    // XOR is symmetric, so both directions give the same seed: 0x13579BDE ^ 0x2468ACE0 =
    // 0x373F373E. Two even ids give an even seed, which leaves seed + 1 free as the connection's
    // second id.
    const uint32_t seed = (from == kA ? kIdA : kIdB) ^ (to == kA ? kIdA : kIdB);
    const sockaddr_in address = net.Address(to);
    UTPSocket* s = UTP_Create(net.Context(from), seed, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    // Attached before UTP_Connect, because a reply can arrive while that call is still running, as
    // in ResetWhileConnectingIsRefused.
    peer.Attach(s);
    UTP_Connect(s);
    return s;
  }

  void Both(const LinkConditions& c) {
    net.SetLink(kA, kB, c);
    net.SetLink(kB, kA, c);
  }

  SimNetwork net;
  Acceptor accept_a;
  Acceptor accept_b;
};

// Big-endian read: 37 3F 37 3E gives 0x373F373E. The casts come before the shifts because a byte
// promotes to signed int, where a high first byte shifted by 24 would not fit.
uint32_t ReadU32(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }
uint16_t ReadU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

TEST_F(Sim, HandshakeDerivesIdsFromTheSeed) {
  StreamPeer a(1, 0, 2, 0, false), b(2, 0, 1, 0, false);
  accept_b.peer = &b;
  UTPSocket* sa = Connect(kA, kB, a);
  ASSERT_TRUE(net.RunUntil([&] { return a.connected && !accept_b.accepted.empty(); }, 1000));
  const uint32_t seed = kIdA ^ kIdB;
  EXPECT_EQ(UTP_GetSeed(sa), seed);
  EXPECT_EQ(UTP_GetRecvId(sa), seed);
  // The two ids differ by one and are crossed between the sides: the caller receives on seed and
  // sends on seed + 1, the accepting side the reverse.
  EXPECT_EQ(UTP_GetSendId(sa), seed + 1);
  ASSERT_EQ(accept_b.accepted.size(), 1u);
  UTPSocket* sb = accept_b.accepted[0];
  EXPECT_EQ(UTP_GetSeed(sb), seed);
  EXPECT_EQ(UTP_GetRecvId(sb), seed + 1);
  EXPECT_EQ(UTP_GetSendId(sb), seed);
  EXPECT_EQ(kIdB ^ UTP_GetSeed(sb), kIdA);  // the accepting side learns the caller's id
  EXPECT_EQ(UTP_GetState(sa), UTP_STATE_CONNECT);
  EXPECT_EQ(UTP_GetState(sb), UTP_STATE_CONNECT);
  sockaddr_in peer{};
  socklen_t length = sizeof(peer);
  ASSERT_TRUE(UTP_GetPeerName(sb, reinterpret_cast<sockaddr*>(&peer), &length));
  EXPECT_EQ(peer.sin_port, net.Address(kA).sin_port);
}

TEST_F(Sim, SynCarriesTheSeedAndTheExtensionBits) {
  std::vector<uint8_t> syn;
  net.SetFilter(kA, kB, [&](const uint8_t* bytes, size_t count) {
    // Keeps the first datagram only, so later traffic cannot overwrite the captured SYN.
    if (syn.empty()) syn.assign(bytes, bytes + count);
    return false;
  });
  StreamPeer a(1, 0, 2, 0, false);
  Connect(kA, kB, a);
  // The ten bytes after the header are one extension: a next-extension byte, a length byte and the
  // 8 data bytes that length announces.
  ASSERT_EQ(syn.size(), utp::kHeaderSize + 10);
  EXPECT_EQ(ReadU32(syn.data()), kIdA ^ kIdB);
  EXPECT_EQ(syn[17], utp::EXT_BITS);
  EXPECT_EQ(syn[18], utp::ST_SYN);
  EXPECT_EQ(ReadU16(syn.data() + 21), 0);
  EXPECT_EQ(syn[23], 0);  // no further extension
  EXPECT_EQ(syn[24], 8);
}

TEST_F(Sim, ConnectsInEitherDirection) {
  for (size_t from : {kA, kB}) {
    const size_t to = from == kA ? kB : kA;
    StreamPeer caller(1, 5000, 2, 0), callee(2, 0, 1, 5000, false);
    (to == kA ? accept_a : accept_b).peer = &callee;
    Connect(from, to, caller);
    // Both sides must be gone before the next pass: the peers are locals of the loop body, and the
    // second direction uses the same seed again.
    ASSERT_TRUE(net.RunUntil([&] { return caller.destroyed && callee.destroyed; }, 10'000)) << from;
    EXPECT_EQ(callee.received, 5000u);
    EXPECT_EQ(callee.mismatches, 0u);
  }
}

TEST_F(Sim, RepeatedSynIsAnsweredWithoutASecondSocket) {
  StreamPeer a(1, 0, 2, 0, false), b(2, 0, 1, 0, false);
  accept_b.peer = &b;
  int dropped = 0;
  // The post-increment makes this true for the first datagram only; the answer to the repeated SYN
  // gets through.
  net.SetFilter(kB, kA, [&](const uint8_t*, size_t) { return dropped++ == 0; });  // lose the first SYN-ACK
  Connect(kA, kB, a);
  ASSERT_TRUE(net.RunUntil([&] { return a.connected; }, 10'000));
  EXPECT_EQ(accept_b.accepted.size(), 1u);
  EXPECT_EQ(UTP_GetContextStats(net.Context(kB)).syn_duplicate, 1u);
  // The simulated clock starts at 1'000'000'000 us, so the difference is the time since the start
  // of the test.
  EXPECT_GE(net.NowUs() - 1'000'000'000, 3'000'000u);  // the SYN went again after 3 s
}

TEST_F(Sim, UnansweredSynTimesOutAfterTwoTries) {
  net.SetLink(kA, kB, LinkConditions{.loss = 1.0});
  StreamPeer a(1, 0, 2, 0, false);
  Connect(kA, kB, a);
  ASSERT_TRUE(net.RunUntil([&] { return a.destroyed; }, 20'000));
  EXPECT_EQ(a.error, ETIMEDOUT);
  // Datagrams counts what was sent, including what the link lost.
  EXPECT_EQ(net.Datagrams(kA, kB), 2u);
  const uint64_t elapsed_ms = (net.NowUs() - 1'000'000'000) / 1000;
  // The second SYN leaves after 3 s and is given about 6 s more, 9 s in total; the upper bound
  // leaves 200 ms of slack.
  EXPECT_GE(elapsed_ms, 9000u);
  EXPECT_LE(elapsed_ms, 9200u);
  EXPECT_EQ(a.states.back(), UTP_STATE_DESTROY);
  EXPECT_EQ(UTP_GetSocketCount(net.Context(kA)), 0u);
}

TEST_F(Sim, ClosingBeforeTheSynAckArrivesResetsTheAcceptedSide) {
  StreamPeer a(1, 0, 2, 0, false), b(2, 0, 1, 0, false);
  accept_b.peer = &b;
  // Only the direction from B to A is cut, so what A sends on closing still reaches B.
  net.SetFilter(kB, kA, [](const uint8_t*, size_t) { return true; });  // every SYN-ACK is lost
  Connect(kA, kB, a);
  ASSERT_TRUE(net.RunUntil([&] { return !accept_b.accepted.empty(); }, 1000));
  UTP_Close(a.socket());
  ASSERT_TRUE(net.RunUntil([&] { return b.destroyed; }, 2000)) << "the accepted side must not wait for its time-outs";
  EXPECT_EQ(b.error, ECONNRESET);
  EXPECT_FALSE(a.connected);
}

TEST_F(Sim, ResetEndsALiveConnection) {
  StreamPeer a(1, 0, 2, 0, false), b(2, 0, 1, 0, false);
  accept_b.peer = &b;
  Connect(kA, kB, a);
  ASSERT_TRUE(net.RunUntil([&] { return a.connected && !accept_b.accepted.empty(); }, 1000));
  net.RestartEndpoint(kB);  // B forgets the connection, as after a restart
  // Data is needed to provoke the answer: an idle A would send nothing until its keep-alive at 29
  // s, well past the 5 s limit.
  a.SendMore(100);
  ASSERT_TRUE(net.RunUntil([&] { return a.destroyed; }, 5000));
  EXPECT_EQ(a.error, ECONNRESET);
  EXPECT_EQ(UTP_GetContextStats(net.Context(kB)).reset_sent, 1u);
}

TEST_F(Sim, ResetWhileConnectingIsRefused) {
  // Whatever answers the SYN, a RESET for it means the connection is refused.
  net.SetFilter(kA, kB, [&](const uint8_t* bytes, size_t count) {
    uint8_t reset[utp::kHeaderSize] = {};
    std::copy(bytes, bytes + 4, reset);  // the SYN names the id the RESET must carry
    // The seed is even, so adding one to the last byte cannot carry: 0x3E becomes 0x3F.
    reset[3] = static_cast<uint8_t>(reset[3] + 1);  // ... which is the caller's send id
    reset[18] = utp::ST_RESET;
    const sockaddr_in from = net.Address(kB);
    (void)count;
    // Delivered from inside A's own send, so the socket handles the RESET while UTP_Connect is
    // still on the stack.
    UTP_IsIncomingUTP(net.Context(kA), nullptr, nullptr, reset, sizeof(reset),
                      reinterpret_cast<const sockaddr*>(&from), sizeof(from));
    // Dropping the SYN keeps B out of the exchange; the forged RESET is the only answer A gets.
    return true;
  });
  StreamPeer a(1, 0, 2, 0, false);
  Connect(kA, kB, a);
  ASSERT_TRUE(net.RunUntil([&] { return a.destroyed; }, 1000));
  // The same packet type yields ECONNRESET once the connection is up, as ResetEndsALiveConnection
  // checks.
  EXPECT_EQ(a.error, ECONNREFUSED);
}

TEST_F(Sim, CloseReportsEndOfStreamAndDestroyAtBothSides) {
  StreamPeer a(1, 20'000, 2, 0), b(2, 0, 1, 20'000, false);
  accept_b.peer = &b;
  Connect(kA, kB, a);
  ASSERT_TRUE(net.RunUntil([&] { return a.destroyed && b.destroyed; }, 10'000));
  EXPECT_TRUE(b.eof);
  EXPECT_TRUE(a.eof);  // B closed in turn after its end of stream
  EXPECT_EQ(b.received, 20'000u);
  EXPECT_EQ(a.error, 0);
  EXPECT_EQ(b.error, 0);
  EXPECT_EQ(a.states.back(), UTP_STATE_DESTROY);
  EXPECT_EQ(b.states.back(), UTP_STATE_DESTROY);
  EXPECT_EQ(UTP_GetSocketCount(net.Context(kA)), 0u);
  EXPECT_EQ(UTP_GetSocketCount(net.Context(kB)), 0u);
}

TEST_F(Sim, KeepAliveAfter29SecondsOfSilence) {
  StreamPeer a(1, 0, 2, 0, false), b(2, 0, 1, 0, false);
  accept_b.peer = &b;
  std::vector<std::pair<uint64_t, std::vector<uint8_t>>> from_a;
  uint16_t syn_ack_seq = 0;
  net.SetFilter(kA, kB, [&](const uint8_t* bytes, size_t count) {
    from_a.emplace_back(net.NowUs(), std::vector<uint8_t>(bytes, bytes + count));
    return false;
  });
  net.SetFilter(kB, kA, [&](const uint8_t* bytes, size_t) {
    // Zero means not yet seen, so the first datagram from B, the SYN-ACK, supplies the number.
    if (syn_ack_seq == 0) syn_ack_seq = ReadU16(bytes + 19);
    return false;
  });
  Connect(kA, kB, a);
  ASSERT_TRUE(net.RunUntil([&] { return a.connected; }, 1000));
  const size_t before = from_a.size();
  const uint64_t last_sent_at = from_a.back().first;
  // The condition is never true, so the full 61 s pass. That covers two intervals of 29 s (58 s)
  // but not a third (87 s).
  net.RunUntil([] { return false; }, 61'000);
  ASSERT_EQ(from_a.size(), before + 2) << "one keep-alive every 29 s";
  const auto& [sent_at, keep_alive] = from_a[before];
  EXPECT_GE(sent_at - last_sent_at, 29'000'000u);
  EXPECT_LE(sent_at - last_sent_at, 29'100'000u);
  EXPECT_EQ(keep_alive[18], utp::ST_STATE);
  // The true ack_nr is the SYN-ACK's seq_nr - 1; the keep-alive says one less.
  EXPECT_EQ(ReadU16(keep_alive.data() + 21), static_cast<uint16_t>(syn_ack_seq - 2));
  EXPECT_FALSE(a.destroyed);
  EXPECT_FALSE(b.destroyed);
  EXPECT_EQ(b.error, 0);
}

// Many connections on one endpoint: each datagram finds its own socket, and
// sockets finishing in any order leave the table consistent.
TEST(ManyConnections, TwoHundredTransfersShareOneEndpoint) {
  constexpr size_t kConnections = 200;
  // Static because emplace_back binds a reference to it inside the local struct, which may not
  // refer that way to an automatic variable of the enclosing function.
  static constexpr uint64_t kBytes = 60'000;
  struct Accepting {
    // A deque leaves existing elements in place as it grows, so peers already attached to sockets
    // keep their addresses.
    std::deque<StreamPeer> peers;
    static void OnIncoming(void* self, UTPSocket* socket) {
      // The caller's stream is named by its seed.
      auto* a = static_cast<Accepting*>(self);
      a->peers.emplace_back(0, 0, UTP_GetSeed(socket), kBytes, false).AttachAccepted(socket);
    }
  } accepting;
  SimNetwork net(21);
  net.AddEndpoint(nullptr, nullptr);
  net.AddEndpoint(&Accepting::OnIncoming, &accepting);
  std::deque<StreamPeer> callers;
  const sockaddr_in to = net.Address(1);
  for (size_t i = 0; i < kConnections; ++i) {
    // Steps of two, since each connection occupies seed and seed + 1: the first takes 0x100 and
    // 0x101, the next 0x102 and 0x103.
    const uint32_t seed = static_cast<uint32_t>(0x100 + 2 * i);
    StreamPeer& p = callers.emplace_back(seed, kBytes, 0, 0);
    UTPSocket* s = UTP_Create(net.Context(0), seed, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
    ASSERT_NE(s, nullptr);
    p.Attach(s);
    UTP_Connect(s);
  }
  // More SYNs at once than half-open sockets allowed: the rest come again after 3 s.
  ASSERT_TRUE(net.RunUntil(
      [&] { return std::all_of(callers.begin(), callers.end(), [](const StreamPeer& p) { return p.connected; }); },
      5000));
  EXPECT_GT(UTP_GetContextStats(net.Context(1)).syn_dropped_full, 0u);
  // Loss starts only after all callers are connected. A SYN is tried just twice, and those refused
  // for lack of room have already used one try.
  LinkConditions lossy{.loss = 0.02, .reorder = 0.05, .delay_ms = 5, .jitter_ms = 3};
  net.SetLink(0, 1, lossy);
  net.SetLink(1, 0, lossy);
  ASSERT_TRUE(net.RunUntil(
      [&] {
        // The size check comes first because all_of holds for an empty or half-filled list.
        if (accepting.peers.size() < kConnections) return false;
        return std::all_of(accepting.peers.begin(), accepting.peers.end(), [](const StreamPeer& p) { return p.Finished(); }) &&
               std::all_of(callers.begin(), callers.end(), [](const StreamPeer& p) { return p.destroyed; });
      },
      120'000))
      << "accepted " << accepting.peers.size() << ", caller errors "
      << std::count_if(callers.begin(), callers.end(), [](const StreamPeer& p) { return p.error != 0; })
      << ", SYNs refused " << UTP_GetContextStats(net.Context(1)).syn_dropped_full;
  for (const StreamPeer& p : accepting.peers) {
    EXPECT_EQ(p.received, kBytes);
    EXPECT_EQ(p.mismatches, 0u);
  }
  EXPECT_EQ(UTP_GetSocketCount(net.Context(0)), 0u);
  EXPECT_EQ(UTP_GetSocketCount(net.Context(1)), 0u);
  // A caller is also destroyed after a failure, so reaching that state does not by itself prove a
  // clean finish.
  for (const StreamPeer& p : callers) EXPECT_EQ(p.error, 0);
}

}  // namespace
}  // namespace utp_sim

// Bounded memory and the window limits: RESET memory, the cap on half-open
// sockets, the reorder buffer, bytes in flight, zero-window probing.

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "SimTransfer.h"
#include "platform/win/Clock.h"
#include "utp/UtpPacket.h"

namespace utp_sim {
namespace {

// A context on its own with the test clock, recording what it sends.
struct Lone : ::testing::Test {
  Lone() {
    // The clock stands still until a test advances it, so time limits are met to the millisecond.
    TestClock::Freeze(1'000'000'000);
    context = UTP_CreateContext(&Lone::Record, this);
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(0x7F000002);
    from.sin_port = htons(4000);
  }
  ~Lone() override {
    UTP_DestroyContext(context);
    // Undoes the freeze, so that later tests do not inherit a stopped clock.
    TestClock::Release();
  }
  static void Record(void* self, const uint8_t* bytes, size_t count, const sockaddr*, socklen_t) {
    static_cast<Lone*>(self)->sent.emplace_back(bytes, bytes + count);
  }
  // Builds a packet with a valid header and expects it to be recognised as uTP, even where the
  // context's only reaction is a RESET or silence.
  void Feed(uint32_t conn, uint8_t type, uint16_t seq, size_t payload = 0) {
    utp::PacketHeader h;
    h.connection_id = conn;
    h.type = type;
    h.seq_nr = seq;
    h.window = 255;
    std::vector<uint8_t> bytes(utp::kHeaderSize + payload, 0xAB);
    utp::WriteHeader(h, bytes.data());
    EXPECT_TRUE(UTP_IsIncomingUTP(context, &Lone::Incoming, this, bytes.data(), bytes.size(),
                                  reinterpret_cast<const sockaddr*>(&from), sizeof(from)));
  }
  static void Incoming(void* self, UTPSocket*) { ++static_cast<Lone*>(self)->incoming; }

  UTPContext* context;
  sockaddr_in from{};
  std::vector<std::vector<uint8_t>> sent;
  int incoming = 0;
};

TEST_F(Lone, UnknownConnectionsGetOneRememberedResetEach) {
  Feed(0x5000, utp::ST_DATA, 77);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0][18], utp::ST_RESET);
  // The id is put together from the first four bytes, highest first: 0, 0, 0x50, 0 gives 0x5000.
  EXPECT_EQ(sent[0][0] << 24 | sent[0][1] << 16 | sent[0][2] << 8 | sent[0][3], 0x5000);
  EXPECT_EQ(sent[0][21] << 8 | sent[0][22], 77);  // ack_nr = the seq_nr received
  // The seq_nr differs from the first packet's 77, which shows that a new number does not earn a
  // new answer.
  for (int i = 0; i < 10; ++i) Feed(0x5000, utp::ST_DATA, 78);
  EXPECT_EQ(sent.size(), 1u) << "remembered: not answered again";
  Feed(0x5000, utp::ST_RESET, 1);
  EXPECT_EQ(sent.size(), 1u) << "a RESET is never answered";
  // One millisecond past the 10 s for which the answer is remembered.
  TestClock::AdvanceMs(10'001);
  Feed(0x5000, utp::ST_DATA, 79);
  EXPECT_EQ(sent.size(), 2u) << "forgotten after 10 s";
}

TEST_F(Lone, AFloodOfUnknownConnectionsIsAnsweredAtMost1000TimesPer10s) {
  // The clock does not move during the flood, so all 5000 packets fall into the same 10 s: 1000
  // are answered and 4000 suppressed.
  for (uint32_t id = 1; id <= 5000; ++id) Feed(id, utp::ST_STATE, 1);
  EXPECT_EQ(sent.size(), 1000u);
  const UTPContextStats& stats = UTP_GetContextStats(context);
  EXPECT_EQ(stats.reset_sent, 1000u);
  EXPECT_EQ(stats.reset_suppressed, 4000u);
  EXPECT_EQ(UTP_GetSocketCount(context), 0u);
}

TEST_F(Lone, HalfOpenSocketsAreCappedAndExpire) {
  // Steps of 2 from 2 to 2000 make 1000 different connections, of which 128 get a socket and 872
  // are dropped.
  for (uint32_t id = 2; id <= 2000; id += 2) Feed(id, utp::ST_SYN, 1);
  EXPECT_EQ(UTP_GetSocketCount(context), 128u);
  EXPECT_EQ(incoming, 128);
  EXPECT_EQ(UTP_GetContextStats(context).syn_dropped_full, 1000u - 128u);
  // Nobody took them (no callbacks) and the callers never spoke again.
  for (int i = 0; i < 61 * 20; ++i) {
    TestClock::AdvanceMs(50);
    UTP_CheckTimeouts(context);
  }
  EXPECT_EQ(UTP_GetSocketCount(context), 0u);
  // A new SYN gets a socket again, so the cap counts living sockets and not all those ever made.
  Feed(0x9000, utp::ST_SYN, 1);
  EXPECT_EQ(UTP_GetSocketCount(context), 1u);
}

TEST_F(Lone, JunkIsNotUtp) {
  // In order: empty, far too short, one byte short of the 23-byte header, and long enough but with
  // connection id 0.
  const std::vector<std::vector<uint8_t>> junk = {{}, {1, 2, 3}, std::vector<uint8_t>(22, 0xFF),
                                                  std::vector<uint8_t>(40, 0)};
  for (const auto& j : junk) {
    EXPECT_FALSE(UTP_IsIncomingUTP(context, nullptr, nullptr, j.data(), j.size(),
                                   reinterpret_cast<const sockaddr*>(&from), sizeof(from)));
  }
  // The bytes form a SYN with connection id 2, but the address is IPv6. It is refused and counted
  // as well, which makes five in all.
  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  std::vector<uint8_t> syn(33, 0);
  syn[3] = 2;
  syn[18] = utp::ST_SYN;
  EXPECT_FALSE(UTP_IsIncomingUTP(context, nullptr, nullptr, syn.data(), syn.size(),
                                 reinterpret_cast<const sockaddr*>(&v6), sizeof(v6)));
  EXPECT_EQ(UTP_GetContextStats(context).not_utp, junk.size() + 1);
  EXPECT_TRUE(sent.empty());
}

uint16_t SeqOf(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[19] << 8 | bytes[20]); }

// Data far ahead of the next expected packet, or beyond the receive buffer,
// is not held; what is held is delivered once the gap closes.
TEST(ReorderBuffer, HoldsOnlyWhatFitsAhead) {
  // Neither side has data of its own and B expects none, so each byte B receives comes from inject
  // and is counted in extra.
  Transfer t(3, 0, 0);
  uint16_t syn_seq = 0, syn_ack_seq = 0;
  bool seen_syn = false, seen_syn_ack = false;
  t.net.SetFilter(0, 1, [&](const uint8_t* bytes, size_t) {
    // Keeps the number of the first packet only, the SYN; the filter on the way back does the same
    // for the SYN-ACK.
    if (!seen_syn) syn_seq = SeqOf(bytes), seen_syn = true;
    return false;
  });
  t.net.SetFilter(1, 0, [&](const uint8_t* bytes, size_t) {
    if (!seen_syn_ack) syn_ack_seq = SeqOf(bytes), seen_syn_ack = true;
    return false;
  });
  ASSERT_TRUE(t.Connect());
  UTPSocket* sb = t.b.socket();
  ASSERT_NE(sb, nullptr);
  UTP_SetSockopt(sb, SO_RCVBUF, 5000);
  const sockaddr_in from = t.net.Address(0);
  auto inject = [&](uint16_t ahead) {
    utp::PacketHeader h;
    h.connection_id = UTP_GetRecvId(sb);
    h.type = utp::ST_DATA;
    h.window = 255;
    // An ahead of 0 is the packet B expects next, and 1 leaves a gap of one. The cast lets the
    // number wrap past 65535 as 16-bit sequence numbers do.
    h.seq_nr = static_cast<uint16_t>(syn_seq + 1 + ahead);
    h.ack_nr = static_cast<uint16_t>(syn_ack_seq - 1);  // B has sent nothing yet
    std::vector<uint8_t> bytes(utp::kHeaderSize + 1000, 1);
    utp::WriteHeader(h, bytes.data());
    UTP_IsIncomingUTP(t.net.Context(1), nullptr, nullptr, bytes.data(), bytes.size(),
                      reinterpret_cast<const sockaddr*>(&from), sizeof(from));
  };
  const UTPContextStats& stats = UTP_GetContextStats(t.net.Context(1));
  inject(600);
  EXPECT_EQ(stats.dropped_out_of_window, 1u) << "beyond the reorder buffer";
  // Ten packets of 1000 bytes arrive behind the gap. Five fill the 5000-byte buffer and five are
  // refused, which with the earlier drop makes 6.
  for (uint16_t ahead = 1; ahead <= 10; ++ahead) inject(ahead);
  EXPECT_EQ(stats.dropped_out_of_window, 6u) << "5000 bytes held, the rest refused";
  EXPECT_EQ(t.b.extra, 0u);
  // The missing packet releases the five held ones: 6 * 1000 bytes reach OnRead.
  inject(0);
  EXPECT_EQ(t.b.extra, 6000u) << "the gap closed: the packet and the five held";
  EXPECT_EQ(stats.dropped_bad_ack, 0u);
}

struct WindowCase {
  int send_buffer;
  int receive_buffer;
  size_t bound;
};

TEST(WindowLimits, BytesInFlightStayWithinTheSmallestLimit) {
  const std::vector<WindowCase> cases = {
      {30000, 1 << 20, 30000},  // the socket's SO_SNDBUF (the system's setting)
      {1 << 20, 10000, 10150},  // the peer's window: 29 units of 350 bytes
      {1 << 20, 1 << 20, 89250}, // the most a window byte can say
  };
  for (const auto& c : cases) {
    Transfer t(11, 2 * 1024 * 1024, 0);
    // Has to be set before Start, because Attach passes it to the socket as SO_SNDBUF.
    t.a.send_buffer = static_cast<size_t>(c.send_buffer);
    // With 50 ms each way an acknowledgement takes at least 100 ms to come back, so the sender
    // runs into its limit instead of being acknowledged at once.
    t.net.SetLink(0, 1, {.delay_ms = 50});
    t.net.SetLink(1, 0, {.delay_ms = 50});
    t.Start();
    size_t most = 0;
    bool sized = false;
    const bool done = t.net.RunUntil(
        [&] {
          // B's socket exists only after the SYN has arrived, so the buffer is set from inside the
          // run, once.
          if (t.b.socket() && !sized) {
            UTP_SetSockopt(t.b.socket(), SO_RCVBUF, c.receive_buffer);
            sized = true;
          }
          // Sampled each time the condition is evaluated, so most is the highest value seen over
          // the whole transfer.
          if (t.a.socket()) most = std::max(most, UTP_GetBytesInFlight(t.a.socket()));
          return t.a.Finished() && t.b.Finished();
        },
        600'000);
    EXPECT_TRUE(done) << c.bound;
    EXPECT_LE(most, c.bound);
    // Guards against a sender that respects the bound by hardly sending: for 30000 more than 22500
    // bytes must have been in flight.
    EXPECT_GT(most, c.bound * 3 / 4) << "the window is used";
    EXPECT_EQ(t.b.mismatches, 0u);
  }
}

TEST(ZeroWindow, IsProbedAfter15Seconds) {
  Transfer t(13, 100'000, 0);
  t.b.rb_size = 1 << 20;  // B's application holds a full buffer: window 0
  ASSERT_TRUE(t.Connect());
  // What left before B's first window-0 acknowledgement (the SYN-ACK offered a window).
  t.net.RunUntil([] { return false; }, 1000);
  const uint64_t early = t.b.received;
  const uint64_t blocked_since = t.net.NowUs();
  // Nothing may arrive for 13 s and something must within 3 s more, which brackets a probe at 15
  // s.
  ASSERT_FALSE(t.net.RunUntil([&] { return t.b.received > early; }, 13'000));
  ASSERT_TRUE(t.net.RunUntil([&] { return t.b.received > early; }, 3000)) << "the probe";
  // The window may have closed up to a second before blocked_since was taken, during the settling
  // time above, hence 14 s and not 15.
  EXPECT_GE(t.net.NowUs() - blocked_since, 14'000'000u);
  // 1377 bytes of payload and the 23-byte header make a packet of 1400.
  EXPECT_LE(t.b.received - early, 1377u) << "one packet";
  t.b.rb_size = 0;  // the application read everything: the window opens
  EXPECT_TRUE(t.Finish(120'000));
  EXPECT_EQ(t.b.received, 100'000u);
  EXPECT_EQ(t.b.mismatches, 0u);
}

}  // namespace
}  // namespace utp_sim

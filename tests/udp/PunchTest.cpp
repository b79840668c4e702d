/*
 * Exercises hole punching in both tables of the manager: connect attempts, which send pings and
 * report their failure, and deliver targets, which send deliver pings and expire without an event.
 * Most tests log in first, because both tables refuse entries before that. Tick moves the frozen
 * clock and sends what is due, plain sockets collect it, and From hands the manager datagrams as
 * if a peer had sent them.
 */
#include <vector>

#include "ManagerFixture.h"

namespace {

using Punch = ManagerFixture;
constexpr uint32_t kPeerId = 2000;

TEST_F(Punch, NothingIsAddedBeforeTheLogin) {
  // The manager is not even bound here, so both adds must fail on the missing login and leave
  // their log record.
  EXPECT_FALSE(manager_->add_connect_out(kPeerId, "127.0.0.1", 1));
  EXPECT_EQ(logs_.Count(L"UDP服未建立连接 连接peer失败。", 0), 1u);
  EXPECT_FALSE(manager_->add_deliver_peer(kPeerId, "127.0.0.1", 1));
  EXPECT_EQ(logs_.Count(L"add_deliver_peer error 2000 127.0.0.1:1", 0), 1u);
}

TEST_F(Punch, AttemptPingsEvery800msAndFailsAfter4080msWithItsEvent) {
  LogIn();
  PlainUdpSocket peer;
  ASSERT_TRUE(manager_->add_connect_out(kPeerId, "127.0.0.1", peer.port()));

  std::vector<uint32_t> pinged_at;
  for (uint32_t elapsed = kTickMs; elapsed <= 4100; elapsed += kTickMs) {
    Tick(kTickMs);
    if (elapsed == 2000) {
      // A second add neither succeeds nor restarts the attempt's 4080 ms.
      EXPECT_FALSE(manager_->add_connect_out(kPeerId, "127.0.0.1", peer.port()));
      EXPECT_EQ(logs_.Count(L"peer:2000,已经连接或者正在连接。", 0), 1u);
    }
    for (const auto& datagram : peer.Drain()) {
      // L2P_UDP_Ping from client id 1000.
      EXPECT_EQ(datagram.bytes, (std::vector<uint8_t>{0, 0, 0, 0, 0x00, 0x08, 0x00, 0x80, 0x00, 0x00, 0x03, 0xE8}));
      pinged_at.push_back(elapsed);
    }
    // 4080 is not a multiple of the 50 ms tick: at 4050 the attempt is still there, and the tick
    // at 4100 is the first that can drop it.
    if (elapsed == 4050) {
      EXPECT_TRUE(manager_->has_connect_out(kPeerId));
      EXPECT_EQ(CountEvents(EVT_PEER_CLOSED, kPeerId), 0u);
    }
  }
  // The next ping leaves on the first tick more than 800 ms after the last one. After 50 that is
  // 900, since 850 is exactly 800 later. A sixth would be due at 4300, after the attempt has
  // ended.
  EXPECT_EQ(pinged_at, (std::vector<uint32_t>{50, 900, 1750, 2600, 3450}));
  EXPECT_FALSE(manager_->has_connect_out(kPeerId));
  EXPECT_EQ(CountEvents(EVT_PEER_CLOSED, kPeerId), 1u);
  EXPECT_EQ(logs_.Count(L"connect peer fail 2000!", 0), 1u);
  EXPECT_EQ(logs_.Count(L"send ping :2000 127.0.0.1:" + std::to_wstring(peer.port()), 0), 5u);
}

TEST_F(Punch, DeliverTargetIsPingedThenDroppedAfter4080msWithoutEvent) {
  LogIn();
  PlainUdpSocket peer;
  ASSERT_TRUE(manager_->add_deliver_peer(kPeerId, "127.0.0.1", peer.port()));
  // A peer id already in the table is refused, as with connect attempts.
  EXPECT_FALSE(manager_->add_deliver_peer(kPeerId, "127.0.0.1", peer.port()));

  size_t deliver_pings = 0;
  for (uint32_t elapsed = kTickMs; elapsed <= 4100; elapsed += kTickMs) {
    Tick(kTickMs);
    for (const auto& datagram : peer.Drain()) {
      // Offset 4 skips the four zero bytes that mark peer control; the sender's id follows the
      // length and command at offset 8.
      EXPECT_EQ(CommandAt(datagram.bytes, 4), ProtocolCommand::UdpDeliverPing);
      EXPECT_EQ(U32At(datagram.bytes, 8), kOwnId);
      ++deliver_pings;
    }
    if (elapsed == 4050) {
      EXPECT_TRUE(manager_->has_deliver_peer(kPeerId));
    }
  }
  // Same pace as a connect attempt: five pings fit before the tick at 4100.
  EXPECT_EQ(deliver_pings, 5u);
  EXPECT_FALSE(manager_->has_deliver_peer(kPeerId));
  EXPECT_EQ(logs_.Count(L"connect deliver peer fail !", 0), 1u);
  for (const RecordedEvent& event : Events()) EXPECT_NE(event.type, EVT_PEER_CLOSED);
}

TEST_F(Punch, DeliverPingRedirectsThePings) {
  LogIn();
  PlainUdpSocket guessed, actual;
  ASSERT_TRUE(manager_->add_connect_out(kPeerId, "127.0.0.1", guessed.port()));
  Tick(kTickMs);
  EXPECT_EQ(guessed.Drain().size(), 1u);

  // The sender is recognised by the client id inside the packet, not by its port, which the
  // attempt does not know yet. From here on the attempt aims at the port this datagram came from.
  From(actual.port(), PeerControl(ProtocolCommand::UdpDeliverPing, kPeerId));
  EXPECT_TRUE(actual.Drain().empty());  // a deliver ping is not answered
  EXPECT_EQ(logs_.Count(L"adjust endpoint to 2000 127.0.0.1 " + std::to_wstring(actual.port()), 0), 1u);
  // Covers 50 to 950 ms of the attempt. The second ping falls due at 900 and the third not before
  // 1750, so exactly one must arrive, at the new port.
  Tick(900);
  EXPECT_TRUE(guessed.Drain().empty());
  EXPECT_EQ(actual.Drain().size(), 1u);

  // A deliver ping from a client without an attempt changes nothing.
  From(guessed.port(), PeerControl(ProtocolCommand::UdpDeliverPing, 4444));
  EXPECT_FALSE(manager_->has_connect_out(4444));
}

TEST_F(Punch, PingIsAnsweredWithPongAndAStrayPongIsIgnored) {
  ASSERT_EQ(Bind(), 0);
  PlainUdpSocket peer;
  // Pings are answered whether or not the client is logged in or expects the sender.
  From(peer.port(), PeerControl(ProtocolCommand::UdpPing, 5000));
  const auto answers = peer.Drain();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].bytes, (std::vector<uint8_t>{0, 0, 0, 0, 0x00, 0x08, 0x00, 0x81, 0x00, 0x00, 0x03, 0xE8}));
  EXPECT_EQ(logs_.Count(L"recv ping 127.0.0.1 " + std::to_wstring(peer.port()), 0), 1u);

  // A pong opens a connection when an attempt for its sender exists. Nobody added 5000, so this
  // one must leave no connection, reply or event.
  From(peer.port(), PeerControl(ProtocolCommand::UdpPong, 5000));
  EXPECT_FALSE(manager_->has_connection(5000));
  EXPECT_TRUE(peer.Drain().empty());
  EXPECT_TRUE(Events().empty());
}

TEST_F(Punch, ServerLostWithTwoAttemptsClosesBoth) {
  LogIn();
  ASSERT_TRUE(manager_->add_connect_out(2002, "127.0.0.1", 1));
  ASSERT_TRUE(manager_->add_connect_out(2004, "127.0.0.1", 1));
  ASSERT_TRUE(manager_->add_deliver_peer(2006, "127.0.0.1", 1));
  DrainEvents();
  // Drops the connected event of the login, so that the indexes below start at the loss.
  EventRecorder<0>::events().clear();
  // A tick long after the last server answer (a suspended machine, say).
  TestClock::AdvanceMs(106000);
  manager_->rendezvous_tick();
  const auto& events = Events();
  // The server loss comes first, then one close per connect attempt. The deliver target 2006 is
  // dropped too but adds no event. The jump is also longer than 4080 ms, yet each attempt is
  // reported closed just once.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].type, EVT_SERVER_LOST);
  EXPECT_EQ(events[1].type, EVT_PEER_CLOSED);
  EXPECT_EQ(events[1].value, 2002u);
  EXPECT_EQ(events[2].type, EVT_PEER_CLOSED);
  EXPECT_EQ(events[2].value, 2004u);
  EXPECT_EQ(logs_.Count(L"DisConnectPeer To Connect 2002", 0), 1u);
  EXPECT_FALSE(manager_->has_connect_out(2002));
  EXPECT_FALSE(manager_->has_deliver_peer(2006));
}

TEST_F(Punch, TablesRefuseEntriesBeyondTheirCap) {
  LogIn();
  // Fills both tables with distinct ids while the clock stands still, so nothing expires in
  // between. Id 2 is new to both, so its refusal is due to the cap and not to a duplicate.
  for (uint32_t i = 0; i < UDPSocketManager::kMaxPunchEntries; ++i) {
    ASSERT_TRUE(manager_->add_connect_out(10000 + 2 * i, "127.0.0.1", 1));
    ASSERT_TRUE(manager_->add_deliver_peer(10000 + 2 * i, "127.0.0.1", 1));
  }
  EXPECT_FALSE(manager_->add_connect_out(2, "127.0.0.1", 1));
  EXPECT_FALSE(manager_->add_deliver_peer(2, "127.0.0.1", 1));
}

TEST_F(Punch, MalformedPeerDatagramsAreDroppedWithTheirRecord) {
  PlainUdpSocket peer;
  const std::wstring port = std::to_wstring(peer.port());
  From(peer.port(), {0, 0, 0, 0, 0});
  EXPECT_EQ(logs_.Count(L"recv error udp packet len:5 ip:127.0.0.1:" + port, 2), 1u);
  From(peer.port(), {0, 0, 0, 0, 0, 6});  // zero prefix and a length field only: command 0
  EXPECT_EQ(logs_.Count(L"recv unknown udp packet x0", 2), 1u);
  // A non-zero first word needs 23 bytes to count as uTP; 22 is the longest that is still
  // malformed.
  From(peer.port(), std::vector<uint8_t>(22, 0x11));
  EXPECT_EQ(logs_.Count(L"recv error udp packet len:22 ip:127.0.0.1:" + port, 2), 1u);
  EXPECT_EQ(logs_.Count(L"recv 127.0.0.1 " + port + L" 22", 0), 1u);
  // The counter in the uTP context tells whether a datagram was passed on, even though its content
  // is rejected there.
  const uint64_t before = UTP_GetContextStats(manager_->utp_context()).received;
  From(peer.port(), std::vector<uint8_t>(30, 0x11));  // goes to uTP, which rejects it
  EXPECT_EQ(UTP_GetContextStats(manager_->utp_context()).received, before + 1);
  EXPECT_EQ(logs_.Count(L"recv 127.0.0.1 " + port + L" 30", 0), 0u);
}

}  // namespace

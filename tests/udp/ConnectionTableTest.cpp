#include <vector>

#include "ManagerFixture.h"

namespace {

constexpr uint32_t kPeerId = 2000;

class ConnectionTable : public ManagerFixture {
 protected:
  // A real SYN from a manager with id `from_id`, captured on its way to a tap.
  std::vector<uint8_t> SynFrom(uint32_t from_id) {
    UDPSocketManager other(from_id);
    PlainUdpSocket tap;
    EXPECT_EQ(other.bind_address("127.0.0.1", 0, "127.0.0.1", tap.port()), 0);
    tap.Drain();  // its login
    EXPECT_TRUE(other.connect_peer(kOwnId, "127.0.0.1", tap.port()));
    auto syn = tap.Receive(1000);
    return syn ? syn->bytes : std::vector<uint8_t>{};
  }
};

TEST_F(ConnectionTable, PongOpensTheConnectionWithSeedPeerXorOwn) {
  LogIn();
  PlainUdpSocket peer;
  ASSERT_TRUE(manager_->add_connect_out(kPeerId, "127.0.0.1", peer.port()));
  Tick(kTickMs);
  peer.Drain();

  From(peer.port(), PeerControl(ProtocolCommand::UdpPong, kPeerId));
  EXPECT_TRUE(manager_->has_connection(kPeerId));
  EXPECT_FALSE(manager_->has_connect_out(kPeerId));
  EXPECT_EQ(CountEvents(EVT_PEER_CONNECTING, kPeerId), 1u);
  EXPECT_EQ(logs_.Count(L"add connect:2000 connected:0", 0), 1u);
  const auto syn = peer.Receive(1000);
  ASSERT_TRUE(syn.has_value());
  ASSERT_GE(syn->bytes.size(), 23u);
  EXPECT_EQ(U32At(syn->bytes, 0), kPeerId ^ kOwnId);
  EXPECT_EQ(syn->bytes[18], 4);  // SYN

  // A ping from a connected peer is not answered.
  From(peer.port(), PeerControl(ProtocolCommand::UdpPing, kPeerId));
  EXPECT_EQ(logs_.Count(L"重复连接 127.0.0.1 " + std::to_wstring(peer.port()), 2), 1u);
  EXPECT_TRUE(peer.Drain().empty());
  // Nor is a connected peer punched again.
  EXPECT_FALSE(manager_->add_connect_out(kPeerId, "127.0.0.1", peer.port()));
  EXPECT_FALSE(manager_->connect_peer(kPeerId, "127.0.0.1", peer.port()));
  EXPECT_EQ(logs_.Count(L"add connect failed peer:2000", 0), 1u);
}

TEST_F(ConnectionTable, QuietCloseRemovesTheRecordWithoutEvent) {
  ASSERT_EQ(Bind(), 0);
  PlainUdpSocket peer;
  ASSERT_TRUE(manager_->connect_peer(kPeerId, "127.0.0.1", peer.port()));
  EXPECT_TRUE(manager_->remove_connect_out(kPeerId));
  EXPECT_FALSE(manager_->remove_connect_out(kPeerId));  // already closing
  // The layer reports DESTROY from its timer; then the record goes.
  for (int i = 0; i < 10 && manager_->has_connection(kPeerId); ++i) {
    TestClock::AdvanceMs(kTickMs);
    manager_->on_utp_timer();
  }
  EXPECT_FALSE(manager_->has_connection(kPeerId));
  EXPECT_EQ(logs_.Count(L"remove connect:2000", 0), 1u);
  EXPECT_EQ(CountEvents(EVT_PEER_CLOSED, kPeerId), 0u);
}

TEST_F(ConnectionTable, IncomingSynIsKeyedByOwnXorSeedAndASecondOneIsRefused) {
  ASSERT_EQ(Bind(), 0);
  const std::vector<uint8_t> syn = SynFrom(kPeerId);
  ASSERT_GE(syn.size(), 23u);
  PlainUdpSocket peer, other_port;
  From(peer.port(), syn);
  EXPECT_TRUE(manager_->has_connection(kPeerId));
  EXPECT_EQ(CountEvents(EVT_PEER_ACCEPTED, kPeerId), 1u);
  EXPECT_EQ(logs_.Count(L"add connect:2000 connected:1", 0), 1u);
  const auto syn_ack = peer.Receive(1000);
  ASSERT_TRUE(syn_ack.has_value());
  EXPECT_EQ(U32At(syn_ack->bytes, 0), kPeerId ^ kOwnId);

  // The same peer id from another endpoint: not adopted, the first record stays.
  From(other_port.port(), syn);
  EXPECT_EQ(manager_->connection_count(), 1u);
  EXPECT_EQ(CountEvents(EVT_PEER_ACCEPTED, kPeerId), 1u);
  EXPECT_TRUE(manager_->send_data(kPeerId, std::make_unique<uint8_t[]>(4), 4));
}

TEST_F(ConnectionTable, DataForAPeerWithoutConnectionIsRefused) {
  EXPECT_FALSE(manager_->send_data(4242, std::make_unique<uint8_t[]>(100), 100));
  EXPECT_FALSE(manager_->remove_connect_out(4242));
  EXPECT_EQ(logs_.Count(L"remove_connect_out 4242", 0), 1u);
}

TEST_F(ConnectionTable, ConnectingToOwnIdIsRefused) {
  ASSERT_EQ(Bind(), 0);
  // Seed 0 can never be a connection id.
  EXPECT_FALSE(manager_->connect_peer(kOwnId, "127.0.0.1", 9));
  EXPECT_EQ(manager_->connection_count(), 0u);
}

}  // namespace

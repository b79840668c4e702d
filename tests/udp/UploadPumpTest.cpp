#include <vector>

#include "ManagerFixture.h"

namespace {

constexpr uint32_t kPeerId = 2000;

// Manager A (the fixture's) connected over uTP to a second manager B on the
// test thread: what A sends to B's address lands on tap_b and is handed to B
// as coming from tap_a, and the other way round.
class UploadPump : public ManagerFixture {
 protected:
  void SetUp() override {
    ManagerFixture::SetUp();
    EventRecorder<1>::events().clear();
    peer_ = std::make_unique<UDPSocketManager>(kPeerId);
    peer_->set_event_callback(&EventRecorder<1>::Record);
    ASSERT_EQ(Bind(), 0);
    ASSERT_EQ(peer_->bind_address("127.0.0.1", 0, "127.0.0.1", server_.port()), 0);
    ASSERT_TRUE(manager_->connect_peer(kPeerId, "127.0.0.1", tap_b_.port()));
    Relay();
    ASSERT_TRUE(peer_->has_connection(kOwnId));
    // A new rate second starts.
    while (manager_->upload_budget().slot() != 9) manager_->on_upload_timer();
    manager_->on_upload_timer();
    ASSERT_EQ(manager_->upload_budget().sent_this_second(), 0u);
  }
  void TearDown() override {
    peer_.reset();
    ManagerFixture::TearDown();
  }

  // Moves datagrams both ways until none is left; returns the bytes A sent.
  size_t Relay() {
    size_t from_a = 0;
    for (int round = 0; round < 1000; ++round) {
      auto to_b = tap_b_.Drain();
      auto to_a = tap_a_.Drain();
      if (to_b.empty() && to_a.empty()) break;
      for (const auto& d : to_b) {
        from_a += d.bytes.size();
        From(tap_a_.port(), d.bytes, peer_.get());
      }
      for (const auto& d : to_a) From(tap_b_.port(), d.bytes);
    }
    return from_a;
  }

  std::unique_ptr<UDPSocketManager> peer_;
  PlainUdpSocket tap_a_, tap_b_;
};

std::unique_ptr<uint8_t[]> Packet(size_t size) {
  auto block = std::make_unique<uint8_t[]>(size);
  block[0] = static_cast<uint8_t>(size >> 8);
  block[1] = static_cast<uint8_t>(size);
  block[3] = 0x07;
  return block;
}

TEST_F(UploadPump, LimitStopsPumpingForTheRestOfTheRateSecond) {
  constexpr uint64_t kLimit = 10000;
  constexpr uint64_t kOnePacket = 1500;  // a pump may overshoot by one packet's header and extensions
  manager_->set_upload_limit(kLimit);
  ASSERT_TRUE(manager_->send_data(kPeerId, Packet(50000), 50000));
  size_t sent = Relay();
  // First slot of the second: a tenth of the limit.
  EXPECT_LE(sent, kLimit / 10 + kOnePacket);
  EXPECT_GT(sent, 0u);
  EXPECT_EQ(Relay(), 0u);  // acknowledgements alone open nothing within the slot

  for (uint32_t slot = 1; slot < 10; ++slot) {
    manager_->on_upload_timer();
    sent += Relay();
    EXPECT_LE(sent, kLimit * (slot + 1) / 10 + kOnePacket) << "slot " << slot;
    EXPECT_GE(sent + kOnePacket, kLimit * (slot + 1) / 10) << "slot " << slot;
  }
  EXPECT_EQ(EventRecorder<1>::CountOf(EVT_PEER_PACKET, kOwnId), 0u);  // 40000 bytes still to come

  // The next second starts over with a tenth of the limit.
  manager_->on_upload_timer();
  const size_t next_second = Relay();
  EXPECT_GT(next_second, 0u);
  EXPECT_LE(next_second, kLimit / 10 + kOnePacket);
}

TEST_F(UploadPump, WithoutLimitTheWholeBlockGoesAtOnce) {
  ASSERT_TRUE(manager_->send_data(kPeerId, Packet(50000), 50000));
  EXPECT_GE(Relay(), 50000u);
  DrainEvents();
  ASSERT_EQ(EventRecorder<1>::CountOf(EVT_PEER_PACKET, kOwnId), 1u);
  EXPECT_EQ(EventRecorder<1>::events().back().payload.size(), 50000u - 2);
}

TEST_F(UploadPump, LostFramingKeepsTheConnectionOpen) {
  // A length field of 1 cannot frame a packet.
  auto junk = std::make_unique<uint8_t[]>(8);
  junk[1] = 1;
  ASSERT_TRUE(manager_->send_data(kPeerId, std::move(junk), 8));
  Relay();
  EXPECT_EQ(logs_.Count(L"stream framing lost peer:1000", 2), 1u);
  ASSERT_TRUE(manager_->send_data(kPeerId, Packet(100), 100));
  Relay();
  EXPECT_EQ(logs_.Count(L"stream framing lost peer:1000", 2), 1u);
  EXPECT_TRUE(peer_->has_connection(kOwnId));
  DrainEvents();
  EXPECT_EQ(EventRecorder<1>::CountOf(EVT_PEER_PACKET, kOwnId), 0u);
}

}  // namespace

// What each worker event does to the controller: DA events 13, 14, 15 for
// the peer events, the rendezvous login state, and the NAT type.

#include "BringUpFixture.h"

namespace {

class WorkerEventsTest : public BringUpFixture {
 protected:
  // Calls the static worker callback directly with a null last argument, so the test thread itself
  // enters it and can check the controller on the next line.
  static void Raise(unsigned value, eEventType type) { CRXPeerSession::OnWorkerEvent(value, type, nullptr); }
};

TEST_F(WorkerEventsTest, PeerEventsBecomeDAEventsWithThePeerId) {
  const struct {
    eEventType type;
    unsigned long daEvent;
  } cases[] = {
      {EVT_PEER_CONNECTING, DAEVT_UDP_PEER_CONNECT},
      {EVT_PEER_ACCEPTED, DAEVT_UDP_PEER_ACCEPTED},
      {EVT_PEER_CLOSED, DAEVT_UDP_PEER_CLOSED},
  };
  for (const auto& c : cases) {
    events_.events.clear();
    // The id has its top bit set, so each round also checks that a large unsigned peer id reaches
    // the listener unchanged.
    Raise(0x80000002u, c.type);
    ASSERT_EQ(events_.events.size(), 1u) << "type " << c.type;
    EXPECT_EQ(events_.events[0].id, c.daEvent);
    EXPECT_EQ(events_.events[0].a, 0x80000002u);
    EXPECT_EQ(events_.events[0].b, 0);
    EXPECT_TRUE(events_.events[0].value.is_null());
  }
}

TEST_F(WorkerEventsTest, RendezvousLoginUpEndsTheBringUpState) {
  for (const int state : {0, 1, 2, 3, 4}) {
    events_.events.clear();
    controller().m_nLoginState = state;
    // Cleared each round, so the flag found true below was set by this event and not left from the
    // round before.
    controller().m_bUdpLoggedIn = false;
    Raise(0, EVT_SERVER_CONNECTED);
    EXPECT_EQ(controller().m_nLoginState, state == 4 ? 0 : state);
    EXPECT_TRUE(controller().m_bUdpLoggedIn);
    ASSERT_EQ(Events(DAEVT_UDP_SERVER_CONNECTED).size(), 1u);
    EXPECT_EQ(events_.events.size(), 1u);
  }
}

TEST_F(WorkerEventsTest, RendezvousLoginLostAsksForANewBringUpUnlessALoginRunsOrIsDue) {
  controller().m_udpServers = {L"127.0.0.1:9100"};
  // States 0 and 4 go to 2, which asks for a new bring-up; 1, 2 and 3 stay as they are.
  const struct {
    int before;
    int after;
  } cases[] = {{0, 2}, {1, 1}, {2, 2}, {3, 3}, {4, 2}};
  for (const auto& c : cases) {
    events_.events.clear();
    controller().m_nLoginState = c.before;
    controller().m_bUdpLoggedIn = true;
    Raise(0, EVT_SERVER_LOST);
    EXPECT_EQ(controller().m_nLoginState, c.after) << "from state " << c.before;
    EXPECT_FALSE(controller().m_bUdpLoggedIn);
    EXPECT_EQ(Events(DAEVT_UDP_SERVER_LOST).size(), 1u);
  }
  // Events are cleared each round but logs are not, so the five rounds add up to five lines.
  EXPECT_EQ(logs_.Count(L"UDP服务器断开连接 127.0.0.1:9100"), 5u);
}

TEST_F(WorkerEventsTest, NatTypeIsKeptAndLogged) {
  // For this event the first argument carries the NAT type, not a peer id.
  Raise(4, EVT_NAT_TYPE);
  EXPECT_EQ(controller().m_nNatType, 4);
  EXPECT_EQ(logs_.Count(L"检测NAT类型为：4 说明："), 1u);
  EXPECT_TRUE(events_.events.empty());
}

TEST_F(WorkerEventsTest, WithoutWorkerPeersCannotBeAddedOrRemoved) {
  EXPECT_FALSE(controller().AddPeer(10, L"127.0.0.1", 4000, true));
  EXPECT_FALSE(controller().RemovePeer(10));
  EXPECT_EQ(logs_.Count(L"CRXPeerSession::AddPeer 10 "), 1u);
}

}  // namespace

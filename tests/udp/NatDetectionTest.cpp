/*
 * Runs NAT detection through the manager, with nat_ playing the NAT server and server_ the
 * rendezvous server. The NAT server has to be set before LogIn, since detection is already running
 * when the login has been accepted. Ticks then send the queries, and the result arrives as an
 * EVT_NAT_TYPE event.
 */
#include <cstring>
#include <string>
#include <vector>

#include "ManagerFixture.h"
#include "UdpSocketManagerNat.h"

namespace {

using NatDetection = ManagerFixture;

TEST_F(NatDetection, GivesUpAfter31SecondsWithType1) {
  manager_->set_nat_server("127.0.0.1", nat_.port());
  LogIn();
  EXPECT_TRUE(manager_->nat_detecting());
  std::vector<uint32_t> queried_at;
  for (uint32_t elapsed = kTickMs; elapsed <= 31050; elapsed += kTickMs) {
    Tick(kTickMs);
    for (const auto& datagram : nat_.Drain()) {
      // L2PS_UDP_GetSelfAddr from client id 1000.
      EXPECT_EQ(datagram.bytes, (std::vector<uint8_t>{0x00, 0x08, 0x00, 0x03, 0x00, 0x00, 0x03, 0xE8}));
      queried_at.push_back(elapsed);
    }
    // The limit is not yet passed at exactly 31000 ms; the failure comes with the next tick, at
    // 31050.
    if (elapsed == 31000) {
      EXPECT_EQ(Events().size(), 1u);  // only EVT_SERVER_CONNECTED so far
    }
  }
  // A query goes out on the first tick more than 5000 ms after the previous one. After 50 that is
  // 5100, because 5050 is exactly 5000 later.
  EXPECT_EQ(queried_at, (std::vector<uint32_t>{50, 5100, 10150, 15200, 20250, 25300, 30350}));
  EXPECT_EQ(CountEvents(EVT_NAT_TYPE, NAT_TYPE_FAILED), 1u);
  EXPECT_EQ(logs_.Count(L"NAT 类型检测失败", 0), 1u);
  EXPECT_FALSE(manager_->nat_detecting());
  Tick(10000);
  EXPECT_TRUE(nat_.Drain().empty());  // once per login
}

struct ViewCase {
  const char* nat_view;
  NatType expected;
};

TEST_F(NatDetection, TypeFromTheNatServersAnswer) {
  const ViewCase cases[] = {
      {"1.2.3.4:5000", NAT_TYPE_CONE}, {"1.2.3.4:5001", NAT_TYPE_SYMMETRIC}, {"1.2.3.5:5000", NAT_TYPE_DYNAMIC}};
  for (const ViewCase& c : cases) {
    // Each case needs a new manager, as detection runs once per login. The sockets and the event
    // recorder are shared, so leftover events are run and cleared before the next login.
    manager_ = std::make_unique<UDPSocketManager>(kOwnId);
    manager_->set_event_callback(&EventRecorder<0>::Record);
    DrainEvents();
    EventRecorder<0>::events().clear();
    manager_->set_nat_server("127.0.0.1", nat_.port());
    LogIn("1.2.3.4:5000");
    Tick(kTickMs);
    ASSERT_EQ(nat_.Drain().size(), 1u);

    // The same answer from the rendezvous server is not the NAT server's view.
    FromServer(BuildMessage(PS2L_UDP_GetSelfAddrFields{c.nat_view}));
    Tick(kTickMs);
    EXPECT_EQ(CountEvents(EVT_NAT_TYPE, static_cast<unsigned>(c.expected)), 0u);

    From(nat_.port(), BuildMessage(PS2L_UDP_GetSelfAddrFields{c.nat_view}));
    EXPECT_EQ(logs_.Count(L"NAT result addr:" + std::wstring(c.nat_view, c.nat_view + strlen(c.nat_view)), 0),
              1u);
    // The answer is logged on arrival, but the event is looked for after a further tick.
    Tick(kTickMs);
    EXPECT_EQ(CountEvents(EVT_NAT_TYPE, static_cast<unsigned>(c.expected)), 1u) << c.nat_view;
    EXPECT_FALSE(manager_->nat_detecting());
    logs_.Clear();
  }
}

TEST_F(NatDetection, NotStartedWithoutANatServer) {
  LogIn();
  EXPECT_FALSE(manager_->nat_detecting());
  // Runs well past the 31 seconds after which a started detection would have reported failure.
  Tick(40000);
  for (const RecordedEvent& event : Events()) EXPECT_NE(event.type, EVT_NAT_TYPE);
}

}  // namespace

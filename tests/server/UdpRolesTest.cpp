// The rendezvous and NAT-check dispatch without sockets: datagrams in,
// replies read back the way the client reads them.

#include <gtest/gtest.h>

#include "NatCheckRole.h"
#include "RendezvousRole.h"
#include "ServerLog.h"
#include "UdpPacket.h"
#include "UdpTicket.h"

namespace {

// Signs the tickets of these tests and is also the role's configured secret; a ticket made with
// another one must be refused.
constexpr const char* kSecret = "unit-ticket-secret-0123456789";
// Held fixed so that expiry can be tested to the second: a ticket ending at kNow still passes, one
// ending at kNow - 1 does not.
constexpr uint64_t kNow = 1800000000;  // Unix seconds of the fake wall clock

std::vector<uint8_t> LoginDatagram(uint32_t id, const std::string& ticket) {
  return BuildMessage(L2PS_UDP_LoginFields{id, ticket});
}
std::vector<uint8_t> KeepAliveDatagram(uint32_t id) { return BuildMessage(L2PS_UDP_KeepAliveFields{id}); }
std::vector<uint8_t> GetSelfAddrDatagram(uint32_t id) { return BuildMessage(L2PS_UDP_GetSelfAddrFields{id}); }

// Reads a reply as the client does: parse from after the length field.
template <class Fields>
bool ReadReply(const std::vector<uint8_t>& reply, Fields& out) {
  // A dropped datagram gives an empty reply, which ends here; the check also keeps size() - 2
  // below from wrapping around.
  if (reply.size() < 4) return false;
  R2L_HEADER header;
  header.parse(reply.data() + 2, reply.size() - 2);
  // The command is compared first, so a reply of another type is never read into these fields.
  return header.ui16Command == Fields::kCommand && ReadMessage(header, out);
}

// Holds one role with its settings, endpoint table and clock, built anew for each test. The role
// is declared last because its initializer uses the members above it.
class RendezvousRoleTest : public ::testing::Test {
 protected:
  RendezvousRoleTest() {
    ServerLog::SetEnabled(false);
    // The role has already been constructed with config when this body runs, so these values reach
    // it only if it refers to this object.
    config.ticket_secret = kSecret;
    config.login_lapse_seconds = 10;
    config.max_clients = 3;
  }
  // The switch is static and would otherwise stay off for tests that run later in the same
  // process.
  ~RendezvousRoleTest() override { ServerLog::SetEnabled(true); }

  std::vector<uint8_t> Send(const std::vector<uint8_t>& datagram, const HostPort& from) {
    return role.OnDatagram(datagram.data(), datagram.size(), from);
  }
  // Logs `id` in from `from` with a valid ticket; the reply's code.
  int LogIn(uint32_t id, const HostPort& from) {
    PS2L_UDP_LoginFields answer;
    // The ticket has 60 s left, so a non-zero code comes from something other than expiry. -1
    // means no readable reply and cannot be mistaken for a code, which is unsigned.
    if (!ReadReply(Send(LoginDatagram(id, UdpTicket::Make(kSecret, id, kNow + 60)), from), answer)) return -1;
    return answer.ui16Code;
  }

  RendezvousRoleConfig config;
  EndpointTable endpoints;
  uint64_t now_ms = 5000;
  // Two separate clocks: now_ms is read anew at each call and drives the lapse of logins, while
  // the wall clock that judges tickets stands still. Advancing now_ms therefore never expires a
  // ticket.
  RendezvousRole role{config, endpoints, [this] { return now_ms; }, [] { return kNow; }};
};

TEST_F(RendezvousRoleTest, ValidTicketLogsInAndRecordsThePublicEndpoint) {
  const HostPort from{"203.0.113.7", 40001};
  // The ticket ends at this very second, the last moment at which it is accepted.
  const std::vector<uint8_t> reply = Send(LoginDatagram(1000, UdpTicket::Make(kSecret, 1000, kNow)), from);
  // 00 19 | 00 01 | code 00 00 | 00 11 "203.0.113.7:40001"  (25 bytes)
  std::vector<uint8_t> expected = {0x00, 0x19, 0x00, 0x01, 0x00, 0x00, 0x00, 0x11};
  // The text has no terminator. The length field counts itself: 2 length + 2 command + 2 code + 2
  // text length + 17 characters = 25 = 0x19.
  for (char c : std::string("203.0.113.7:40001")) expected.push_back(static_cast<uint8_t>(c));
  EXPECT_EQ(reply, expected);
  EXPECT_EQ(endpoints.Find(1000), from);
  EXPECT_EQ(role.clients(), 1u);
}

TEST_F(RendezvousRoleTest, BadTicketsAreRefusedWithTheirCodeAndRecordNothing) {
  struct Case {
    const char* name;
    std::vector<uint8_t> datagram;
    uint16_t code;
  };
  // A complete id (0x07D0 = 2000) with nothing after it. This is still a login, so it is answered
  // with a code and not dropped.
  std::vector<uint8_t> id_only = {0x00, 0x08, 0x00, 0x01, 0x00, 0x00, 0x07, 0xD0};
  std::vector<uint8_t> cut_ticket = LoginDatagram(2000, UdpTicket::Make(kSecret, 2000, kNow));
  // Only the tail goes; the length field still states the full size, ten bytes more than the
  // datagram now holds.
  cut_ticket.resize(cut_ticket.size() - 10);
  const Case cases[] = {
      {"empty ticket", LoginDatagram(2000, ""), RendezvousRole::kTicketMalformed},
      {"no ticket field", id_only, RendezvousRole::kTicketMalformed},
      {"ticket cut short", cut_ticket, RendezvousRole::kTicketMalformed},
      {"not a ticket", LoginDatagram(2000, "hello"), RendezvousRole::kTicketMalformed},
      {"another id's ticket", LoginDatagram(2000, UdpTicket::Make(kSecret, 2002, kNow)),
       RendezvousRole::kTicketNotForClient},
      {"another secret", LoginDatagram(2000, UdpTicket::Make("some-other-secret-0123", 2000, kNow)),
       RendezvousRole::kTicketNotForClient},
      {"expired", LoginDatagram(2000, UdpTicket::Make(kSecret, 2000, kNow - 1)), RendezvousRole::kTicketExpired},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> reply = Send(c.datagram, {"198.51.100.1", 7000});
    // The refusal is the code alone: 00 06 00 01 <code>.
    EXPECT_EQ(reply, (std::vector<uint8_t>{0x00, 0x06, 0x00, 0x01, 0x00, static_cast<uint8_t>(c.code)})) << c.name;
    // The six bytes must also parse as a login answer, with the absent address read as empty.
    PS2L_UDP_LoginFields answer;
    EXPECT_TRUE(ReadReply(reply, answer)) << c.name;
    EXPECT_TRUE(answer.strPublicIp.empty()) << c.name;
  }
  EXPECT_EQ(endpoints.size(), 0u);
  EXPECT_EQ(role.clients(), 0u);
}

TEST_F(RendezvousRoleTest, WhatIsNotALoginOrKeepAliveIsDropped) {
  const std::vector<std::vector<uint8_t>> datagrams = {
      {},
      {0x00},
      {0x00, 0x08, 0x00, 0x01},              // a login head without the id
      {0x00, 0x08, 0x00, 0x01, 0x00, 0x00, 0x03},  // id cut short
      GetSelfAddrDatagram(1000),             // the NAT-check server's business
      BuildMessage(L2P_UDP_PingFields{1000}),
      {0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00, 0x80, 0x00, 0x00, 0x03, 0xE8},  // a peer ping
      std::vector<uint8_t>(1500, 0xFF),
  };
  // An empty vector may pass a null pointer with size 0, so the role has to check the size before
  // it reads.
  for (const auto& datagram : datagrams) EXPECT_TRUE(Send(datagram, {"192.0.2.1", 1}).empty());
  EXPECT_EQ(role.dropped(), datagrams.size());
}

TEST_F(RendezvousRoleTest, KeepAliveIsAnsweredOnlyFromTheLoggedInEndpoint) {
  const HostPort from{"203.0.113.7", 40001};
  ASSERT_EQ(LogIn(1000, from), 0);
  // The answer is a bare header: length 4, command 2, no fields.
  EXPECT_EQ(Send(KeepAliveDatagram(1000), from), (std::vector<uint8_t>{0x00, 0x04, 0x00, 0x02}));
  EXPECT_TRUE(Send(KeepAliveDatagram(1000), {"203.0.113.7", 40002}).empty()) << "another port";
  EXPECT_TRUE(Send(KeepAliveDatagram(1000), {"203.0.113.8", 40001}).empty()) << "another address";
  EXPECT_TRUE(Send(KeepAliveDatagram(1002), from).empty()) << "an id that never logged in";
  // The refused keep-alives must not have moved the recorded endpoint either.
  EXPECT_EQ(endpoints.Find(1000), from);
}

TEST_F(RendezvousRoleTest, SilentLoginLapsesAndKeepAliveHoldsIt) {
  const HostPort a{"203.0.113.7", 40001}, b{"203.0.113.9", 40009};
  ASSERT_EQ(LogIn(1000, a), 0);
  ASSERT_EQ(LogIn(2000, b), 0);
  // Both logins happen at 5000 and the keep-alive at 11000. The first sweep at 15000 finds 1000
  // silent for 10000 ms, which is not yet over the limit; the second at 15001 finds 10001 ms and
  // removes it, while 2000 has been silent for only 4001 ms.
  now_ms += 6000;
  ASSERT_FALSE(Send(KeepAliveDatagram(2000), b).empty());
  now_ms += 4000;  // 1000 silent for exactly the lapse time: still in
  role.Sweep();
  EXPECT_EQ(endpoints.Find(1000), a);
  now_ms += 1;
  role.Sweep();
  EXPECT_FALSE(endpoints.Find(1000).has_value());
  EXPECT_EQ(endpoints.Find(2000), b) << "kept by its keep-alive";
  EXPECT_TRUE(Send(KeepAliveDatagram(1000), a).empty()) << "a lapsed login is not kept alive";
  EXPECT_EQ(role.clients(), 1u);
  EXPECT_EQ(LogIn(1000, a), 0) << "the client logs in again";
  EXPECT_EQ(endpoints.Find(1000), a);
}

TEST_F(RendezvousRoleTest, LoginAgainFromAMovedEndpointMovesIt) {
  ASSERT_EQ(LogIn(1000, {"203.0.113.7", 40001}), 0);
  ASSERT_EQ(LogIn(1000, {"203.0.113.7", 41234}), 0);
  EXPECT_EQ(endpoints.Find(1000), (HostPort{"203.0.113.7", 41234}));
  // The new endpoint replaces the old one, so the old port is now a stranger's.
  EXPECT_TRUE(Send(KeepAliveDatagram(1000), {"203.0.113.7", 40001}).empty());
  EXPECT_EQ(role.clients(), 1u);
}

TEST_F(RendezvousRoleTest, FullServerRefusesNewClientsButNotKnownOnes) {
  // Three logins reach max_clients; the id doubles as the port to keep the endpoints distinct.
  for (uint32_t id = 1; id <= 3; ++id) ASSERT_EQ(LogIn(id, {"10.1.1.1", static_cast<uint16_t>(id)}), 0);
  EXPECT_EQ(LogIn(4, {"10.1.1.1", 4}), RendezvousRole::kServerFull);
  EXPECT_FALSE(endpoints.Find(4).has_value());
  // A repeated login takes no new place, so the limit does not apply to it.
  EXPECT_EQ(LogIn(2, {"10.1.1.1", 22}), 0) << "a known client may log in again";
  EXPECT_EQ(role.clients(), 3u);
  // Each login dates from 5000, so at 15001 all three are past the 10 s lapse and the sweep frees
  // their places.
  now_ms += 10001;
  role.Sweep();
  EXPECT_EQ(LogIn(4, {"10.1.1.1", 4}), 0) << "room again once the others lapsed";
}

TEST(NatCheckRole, AnswersTheSourceAddressAndDropsTheRest) {
  NatCheckRole role;
  const std::vector<uint8_t> request = GetSelfAddrDatagram(1000);
  // Pins the request bytes: length 8, command 3, id 0x03E8 = 1000.
  ASSERT_EQ(request, (std::vector<uint8_t>{0x00, 0x08, 0x00, 0x03, 0x00, 0x00, 0x03, 0xE8}));
  const std::vector<uint8_t> reply = role.OnDatagram(request.data(), request.size(), {"198.51.100.20", 5001});
  PS2L_UDP_GetSelfAddrFields answer;
  ASSERT_TRUE(ReadReply(reply, answer));
  EXPECT_EQ(answer.strSelfAddr, "198.51.100.20:5001");
  // Header, text length and text, with no code field: 4 + 2 + 18 = 24 bytes here.
  EXPECT_EQ(reply.size(), 4u + 2u + answer.strSelfAddr.size());

  const std::vector<std::vector<uint8_t>> dropped = {
      {},
      {0x00, 0x08, 0x00, 0x03, 0x00},
      LoginDatagram(1000, "x"),
      KeepAliveDatagram(1000),
      std::vector<uint8_t>(65507, 0x00),
  };
  for (const auto& datagram : dropped)
    EXPECT_TRUE(role.OnDatagram(datagram.data(), datagram.size(), {"198.51.100.20", 5001}).empty());
  // Reading the count also resets it, hence 0 on the second call. The answered request is not in
  // it.
  EXPECT_EQ(role.TakeDropped(), dropped.size());
  EXPECT_EQ(role.TakeDropped(), 0u);
}

}  // namespace

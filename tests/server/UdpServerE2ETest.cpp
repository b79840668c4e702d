// vdd-server's rendezvous and NAT-check roles as a real process on
// 127.0.0.0/8, with a raw UDP socket in the client's place and the peer
// server's own tickets.

#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "PsTcpClient.h"
#include "ServerLog.h"
#include "ServerProcess.h"
#include "UdpPacket.h"
#include "UdpTestSocket.h"
#include "UdpTicket.h"

namespace {

using server_test::PsTcpClient;
using server_test::ServerProcess;
using server_test::TempDir;
using server_test::UdpTestSocket;

// Goes into server.ini as well, so a test can make tickets that the running server accepts as its
// own.
constexpr const char* kSecret = "udp-e2e-ticket-secret-0123456789";

template <class Fields>
bool ReadReply(const std::optional<UdpTestSocket::Datagram>& reply, Fields& out) {
  // No value means that the time-out passed or the send failed; it is reported like a reply too
  // short to hold length and command.
  if (!reply || reply->bytes.size() < 4) return false;
  R2L_HEADER header;
  header.parse(reply->bytes.data() + 2, reply->bytes.size() - 2);
  return header.ui16Command == Fields::kCommand && ReadMessage(header, out);
}

HostPort Parsed(const std::string& text) { return ParseHostPort(text).value_or(HostPort{}); }

// One server process serves the whole suite, and what a test logs in or shares stays there for the
// next. Each test therefore uses client ids of its own (4000, 4100, 4200 and so on) and its own
// file hash.
class UdpServerE2ETest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    // Port 0 lets the system pick free ports, so the tests take the real addresses from the lines
    // the server prints. The fixed ports under udp_servers and nat_servers are never contacted
    // here.
    dir_->Write("server.ini", "[peer]\n"
                              "listen = 127.0.0.1:0\n"
                              "udp_servers = 127.0.0.1:9100\n"
                              "nat_servers = 127.0.0.2:9200\n"
                              "ticket_secret = " + std::string(kSecret) + "\n"
                              "[rendezvous]\n"
                              "listen = 127.0.0.1:0\n"
                              "login_lapse_seconds = 2\n"
                              "[natcheck]\n"
                              "listen = 127.0.0.2:0;127.0.0.3:0\n");
    server_ = new ServerProcess();
    // Four listening lines: one peer, one rendezvous and two NAT-check sockets.
    ASSERT_TRUE(server_->Start(dir_->File("server.ini"), dir_->File("server.log"), 4));
  }
  static void TearDownTestSuite() {
    // SIGTERM with the UDP sockets and the sweep timer pending: a clean exit.
    if (server_ != nullptr) {
      // Stop gives -1 when the process had to be killed after its 3 s grace, so 0 proves that it
      // ended by itself.
      EXPECT_EQ(server_->Stop(), 0);
    }
    // The process goes before the directory that holds its configuration and log.
    delete server_;
    delete dir_;
    server_ = nullptr;
    dir_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(server_, nullptr);
    // Once the server has died, later tests fail here at once instead of waiting out their
    // time-outs.
    ASSERT_TRUE(server_->running());
  }
  void TearDown() override { EXPECT_TRUE(server_->running()) << "the server died"; }

  static HostPort Rendezvous() { return Parsed(server_->Addresses("rendezvous").at(0)); }
  static int PeerPort() { return server_->Port("peer"); }

  // Logs `udp` in as `id` with `ticket`; the answer's code, -1 without one.
  static int UdpLogIn(UdpTestSocket& udp, uint32_t id, const std::string& ticket, std::string* public_ip = nullptr) {
    PS2L_UDP_LoginFields answer;
    const auto reply = udp.Ask(BuildMessage(L2PS_UDP_LoginFields{id, ticket}), Rendezvous());
    if (!ReadReply(reply, answer)) return -1;
    // Reading reply->from needs a datagram to be there, which the successful ReadReply has
    // established.
    EXPECT_EQ(reply->from, Rendezvous()) << "the answer comes from the address the client wrote to";
    if (public_ip) *public_ip = answer.strPublicIp;
    return answer.ui16Code;
  }

  static TempDir* dir_;
  static ServerProcess* server_;
};

TempDir* UdpServerE2ETest::dir_ = nullptr;
ServerProcess* UdpServerE2ETest::server_ = nullptr;

TEST_F(UdpServerE2ETest, PeerServerTicketLogsInAndSearchesThenCarryTheUdpEndpoint) {
  PsTcpClient sharer(PeerPort());
  PsTcpClient searcher(PeerPort());
  ASSERT_TRUE(sharer.LogIn(4000));
  ASSERT_TRUE(searcher.LogIn(4002));

  UdpTestSocket udp;
  std::string public_ip;
  // The ticket came over TCP and is used from a separate UDP socket; the id inside it ties the two
  // together.
  ASSERT_EQ(UdpLogIn(udp, 4000, sharer.last_login.strUdpTicket, &public_ip), 0);
  EXPECT_EQ(public_ip, "127.0.0.1:" + std::to_string(udp.port()));

  C2PS_ShareFileFields share;
  share.ui32Seq = 1;
  share.files.push_back({"http://127.0.0.1/u.pak", "udp5ha1", "77"});
  PS2C_ShareFileFields shared;
  ASSERT_TRUE(sharer.Send(share) && sharer.Expect(shared));
  C2PS_SearchSourceFields search;
  search.ui32Seq = 2;
  search.strSha1 = "udp5ha1";
  search.strExpectedNum = 5;
  PS2C_SearchSourceFields found;
  ASSERT_TRUE(searcher.Send(search) && searcher.Expect(found));
  ASSERT_EQ(found.sources.size(), 1u);
  EXPECT_EQ(found.sources[0].ui32ClientId, 4000u);
  EXPECT_EQ(found.sources[0].strIp, "127.0.0.1");
  // No message sent over TCP here states this port, so a match shows that the peer role sees what
  // the rendezvous role recorded.
  EXPECT_EQ(found.sources[0].ui16Port, udp.port());

  // The connect-back relay names the requester's UDP endpoint too.
  PS2C_ConnectBackRequestFields answer;
  PS2C_ConnectBackResponseFields relay;
  // One request causes two messages: the answer to the sharer who asked, and the relay to client
  // 4002, which it wants to reach.
  ASSERT_TRUE(sharer.Send(C2PS_ConnectBackRequestFields{4002}) && sharer.Expect(answer));
  ASSERT_TRUE(searcher.Expect(relay));
  EXPECT_EQ(relay.ui32ClientId, 4000u);
  EXPECT_EQ(relay.ui16Port, udp.port());
}

TEST_F(UdpServerE2ETest, BadTicketsAreRefusedWithTheirCode) {
  PsTcpClient client(PeerPort());
  ASSERT_TRUE(client.LogIn(4100));
  UdpTestSocket udp;
  // Plain numbers, as a client sees them: 1 for a missing or malformed ticket, 2 for another id or
  // secret, 3 for an expired one.
  EXPECT_EQ(UdpLogIn(udp, 4102, client.last_login.strUdpTicket), 2) << "another client's ticket";
  EXPECT_EQ(UdpLogIn(udp, 4100, UdpTicket::Make(kSecret, 4100, UdpTicket::NowUnixSeconds() - 5)), 3) << "expired";
  EXPECT_EQ(UdpLogIn(udp, 4100, ""), 1) << "no ticket";
  // The expiry lies 60 s ahead, so the secret is the only thing wrong with this ticket.
  EXPECT_EQ(UdpLogIn(udp, 4100, UdpTicket::Make("not-the-server-secret-xyz", 4100, UdpTicket::NowUnixSeconds() + 60)),
            2);
  // None of them was recorded: a keep-alive goes unanswered.
  EXPECT_FALSE(udp.Ask(BuildMessage(L2PS_UDP_KeepAliveFields{4100}), Rendezvous(), 300).has_value());
}

TEST_F(UdpServerE2ETest, KeepAliveHoldsTheLoginAndSilenceLetsItLapse) {
  PsTcpClient client(PeerPort());
  ASSERT_TRUE(client.LogIn(4200));
  UdpTestSocket udp;
  ASSERT_EQ(UdpLogIn(udp, 4200, client.last_login.strUdpTicket), 0);
  // Keep-alives every 0.5 s carry the login past its 2 s lapse time.
  for (int i = 0; i < 6; ++i) {
    PS2L_UDP_KeepAliveFields kept;
    // Six rounds of 0.5 s reach 3 s after the login, so without renewal the later ones would go
    // unanswered.
    ASSERT_TRUE(ReadReply(udp.Ask(BuildMessage(L2PS_UDP_KeepAliveFields{4200}), Rendezvous()), kept)) << i;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  // Then silence: lapsed within the lapse time plus one sweep.
  std::this_thread::sleep_for(std::chrono::milliseconds(3300));
  // The last keep-alive is about 3.8 s old (0.5 s + 3.3 s) against a lapse time of 2 s. Silence is
  // the expected result, so the wait is cut to 300 ms.
  EXPECT_FALSE(udp.Ask(BuildMessage(L2PS_UDP_KeepAliveFields{4200}), Rendezvous(), 300).has_value());

  // Shared only after the lapse, over a TCP login that is still in place: the client must be found
  // as a source, but with port 0.
  C2PS_ShareFileFields share;
  share.files.push_back({"http://127.0.0.1/l.pak", "lapse5ha1", "1"});
  PS2C_ShareFileFields shared;
  ASSERT_TRUE(client.Send(share) && client.Expect(shared));
  PsTcpClient searcher(PeerPort());
  ASSERT_TRUE(searcher.LogIn(4202));
  C2PS_SearchSourceFields search;
  search.strSha1 = "lapse5ha1";
  search.strExpectedNum = 5;
  PS2C_SearchSourceFields found;
  ASSERT_TRUE(searcher.Send(search) && searcher.Expect(found));
  ASSERT_EQ(found.sources.size(), 1u);
  EXPECT_EQ(found.sources[0].ui16Port, 0) << "no UDP endpoint once the login lapsed";
}

TEST_F(UdpServerE2ETest, NatCheckAnswersOnEachAddressFromThatAddress) {
  const std::vector<std::string> listening = server_->Addresses("natcheck");
  ASSERT_EQ(listening.size(), 2u);
  UdpTestSocket udp;
  for (const std::string& text : listening) {
    const HostPort natcheck = Parsed(text);
    // The same socket asks both addresses, so both answers must name the same port.
    const auto reply = udp.Ask(BuildMessage(L2PS_UDP_GetSelfAddrFields{4300}), natcheck);
    PS2L_UDP_GetSelfAddrFields answer;
    ASSERT_TRUE(ReadReply(reply, answer)) << text;
    // The role has two sockets and must reply through the one that got the request.
    EXPECT_EQ(reply->from, natcheck);
    EXPECT_EQ(answer.strSelfAddr, "127.0.0.1:" + std::to_string(udp.port()));
  }
  // The rendezvous role does not answer it, nor the NAT-check role a login.
  EXPECT_FALSE(udp.Ask(BuildMessage(L2PS_UDP_GetSelfAddrFields{4300}), Rendezvous(), 300).has_value());
  // The rendezvous role would refuse this ticket with a code; silence shows that the NAT-check
  // role ignores logins altogether.
  EXPECT_FALSE(udp.Ask(BuildMessage(L2PS_UDP_LoginFields{4300, "x"}), Parsed(listening[0]), 300).has_value());
}

TEST_F(UdpServerE2ETest, GarbageOfAnyLengthFromAnywhereLeavesBothRolesServing) {
  // A fixed seed sends the same bytes on every run, so a failure can be repeated.
  std::mt19937 random(7);
  const HostPort natcheck = Parsed(server_->Addresses("natcheck").at(0));
  UdpTestSocket udp;
  UdpTestSocket other("127.0.0.9");
  // Each four rounds cover both sockets against both roles: 0 is other to rendezvous, 1 udp to
  // rendezvous, 2 other to NAT-check, 3 udp to NAT-check.
  for (int i = 0; i < 400; ++i) {
    // Mostly 0 to 63 bytes; every 50th round allows up to 65506, just under the largest IPv4 UDP
    // payload of 65507.
    std::vector<uint8_t> bytes(random() % (i % 50 == 0 ? 65507 : 64));
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    if (bytes.size() >= 4 && i % 3 == 0) bytes[3] = static_cast<uint8_t>(1 + i % 3);  // a known command
    (i % 2 ? udp : other).SendTo(bytes, i % 4 < 2 ? Rendezvous() : natcheck);
  }
  // Empties both sockets of answers to the garbage. Ask returns the first datagram queued, so a
  // leftover would be taken for the answer to the next request.
  while (udp.Receive(200) || other.Receive(0)) {
  }
  PS2L_UDP_GetSelfAddrFields answer;
  EXPECT_TRUE(ReadReply(udp.Ask(BuildMessage(L2PS_UDP_GetSelfAddrFields{1}), natcheck), answer));
  // A full login then shows that the peer role and the rendezvous role still work together.
  PsTcpClient client(PeerPort());
  ASSERT_TRUE(client.LogIn(4400));
  EXPECT_EQ(UdpLogIn(udp, 4400, client.last_login.strUdpTicket), 0);
}

}  // namespace

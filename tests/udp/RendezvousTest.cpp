/*
 * Follows the manager's session with the rendezvous server: login, resends, keep-alives, refusal,
 * loss and binding again. Bind sends the first login at once; after that Tick drives the timers
 * and FromServer delivers replies from server_, whose port makes them count as server packets.
 * State is read from logging_in and server_connected, and outcomes from the recorded events, which
 * run when CountEvents drains the loop.
 */
#include <vector>

#include "ManagerFixture.h"

namespace {

using Rendezvous = ManagerFixture;

TEST_F(Rendezvous, LoginIsResentEveryKeepAliveIntervalAndLostAfter105Seconds) {
  // Has to come before Bind, which sends the login carrying the ticket.
  manager_->set_login_ticket("tk");
  ASSERT_EQ(Bind(20000), 0);
  std::vector<PlainUdpSocket::Datagram> first = server_.Drain();
  ASSERT_EQ(first.size(), 1u);
  // [len 12][cmd 1][id 1000][ticket "tk"]
  EXPECT_EQ(first[0].bytes, (std::vector<uint8_t>{0x00, 0x0C, 0x00, 0x01, 0x00, 0x00, 0x03, 0xE8, 0x00, 0x02, 't', 'k'}));

  std::vector<uint32_t> resent_at;
  for (uint32_t elapsed = kTickMs; elapsed <= 105000; elapsed += kTickMs) {
    Tick(kTickMs);
    for (const auto& datagram : server_.Drain()) {
      EXPECT_EQ(CommandAt(datagram.bytes, 0), ProtocolCommand::UdpLogin);
      resent_at.push_back(elapsed);
    }
  }
  // A resend waits for the first tick more than 20000 ms after the previous login, so each gap is
  // 20050 ms.
  EXPECT_EQ(resent_at, (std::vector<uint32_t>{20050, 40100, 60150, 80200, 100250}));
  EXPECT_EQ(CountEvents(EVT_SERVER_LOST, 0), 0u);
  EXPECT_TRUE(manager_->logging_in());

  // Reaches 105050 ms. At exactly 105000 the login was still pending, so the limit must be
  // exceeded, not just met.
  Tick(kTickMs);
  EXPECT_EQ(CountEvents(EVT_SERVER_LOST, 0), 1u);
  EXPECT_FALSE(manager_->logging_in());
  EXPECT_FALSE(manager_->server_connected());
  Tick(20000);
  EXPECT_TRUE(server_.Drain().empty());  // no login after the loss until bind_address again
}

TEST_F(Rendezvous, KeepAliveFollowsOneIntervalAfterTheLastLoginAndTheServerIsLostWithoutAnswers) {
  ASSERT_EQ(Bind(20000), 0);
  server_.Drain();
  Tick(5000);
  FromServer(BuildMessage(PS2L_UDP_LoginFields{0, "9.8.7.6:5432"}));
  ASSERT_TRUE(manager_->server_connected());
  EXPECT_EQ(CountEvents(EVT_SERVER_CONNECTED, 0), 1u);
  EXPECT_EQ(logs_.Count(L"本机出口ip：9.8.7.6:5432", 0), 1u);

  std::vector<uint32_t> keep_alive_at;
  // Counts from the first login, not from its answer, so the list below can show which of the two
  // the keep-alive timer follows.
  uint32_t elapsed = 5000;
  while (elapsed < 110000) {
    Tick(kTickMs);
    elapsed += kTickMs;
    for (const auto& datagram : server_.Drain()) {
      // [len 8][cmd 2][id 1000], no zero prefix
      EXPECT_EQ(datagram.bytes, (std::vector<uint8_t>{0x00, 0x08, 0x00, 0x02, 0x00, 0x00, 0x03, 0xE8}));
      keep_alive_at.push_back(elapsed);
    }
  }
  // The first keep-alive is due at 20050, measured from the login sent at 0. Measured from the
  // answer at 5000 it would have been 25050.
  EXPECT_EQ(keep_alive_at, (std::vector<uint32_t>{20050, 40100, 60150, 80200, 100250}));
  EXPECT_EQ(CountEvents(EVT_SERVER_LOST, 0), 0u);
  Tick(kTickMs);  // 105 s after the login reply, the last answer
  EXPECT_EQ(CountEvents(EVT_SERVER_LOST, 0), 1u);
  EXPECT_FALSE(manager_->server_connected());
}

TEST_F(Rendezvous, KeepAliveAnswerKeepsTheServer) {
  LogIn();
  // Five minutes in total, but no more than 60 seconds without an answer, below the 105 second
  // limit. Each answer has to restart that count for the server to stay connected.
  for (int i = 0; i < 5; ++i) {
    Tick(60000);
    FromServer(BuildMessage(PS2L_UDP_KeepAliveFields{}));
  }
  EXPECT_TRUE(manager_->server_connected());
  EXPECT_EQ(logs_.Count(L"recv server keep alive msg", 0), 5u);
  EXPECT_EQ(CountEvents(EVT_SERVER_LOST, 0), 0u);
}

TEST_F(Rendezvous, RefusedLoginIsServerLostAndLaterRepliesAreIgnored) {
  ASSERT_EQ(Bind(), 0);
  FromServer(BuildMessage(PS2L_UDP_LoginFields{7, ""}));
  EXPECT_EQ(logs_.Count(L"server refuse connect code;7", 2), 1u);
  EXPECT_EQ(CountEvents(EVT_SERVER_LOST, 0), 1u);
  EXPECT_FALSE(manager_->logging_in());

  // Code 0 would accept a pending login, but the refusal has already ended it, so a late success
  // must not connect.
  FromServer(BuildMessage(PS2L_UDP_LoginFields{0, "1.2.3.4:5"}));
  EXPECT_FALSE(manager_->server_connected());
  EXPECT_EQ(CountEvents(EVT_SERVER_CONNECTED, 0), 0u);
}

TEST_F(Rendezvous, BindWhileLoggingInFailsAndWhileConnectedReportsConnectedAgain) {
  ASSERT_EQ(Bind(), 0);
  const uint16_t port = manager_->local_port();
  // A second bind during a pending login returns 1; once connected, the same call returns 0, posts
  // the connected event again and sends nothing.
  EXPECT_EQ(manager_->bind_address("127.0.0.1", 0, "127.0.0.1", server_.port()), 1);
  EXPECT_EQ(logs_.Count(L"bind_address error", 2), 1u);

  FromServer(BuildMessage(PS2L_UDP_LoginFields{0, "1.2.3.4:5"}));
  server_.Drain();
  EXPECT_EQ(manager_->bind_address("127.0.0.1", 0, "127.0.0.1", server_.port()), 0);
  EXPECT_EQ(CountEvents(EVT_SERVER_CONNECTED, 0), 2u);
  EXPECT_TRUE(server_.Drain().empty());  // no new login
  EXPECT_EQ(manager_->local_port(), port);  // never rebound
}

TEST_F(Rendezvous, RebindAfterLossLogsInAgainOnTheSameSocket) {
  ASSERT_EQ(Bind(), 0);
  const uint16_t port = manager_->local_port();
  // Any non-zero code will do here: the refusal ends the login and so allows a new bind, which
  // keeps the socket and its local port.
  FromServer(BuildMessage(PS2L_UDP_LoginFields{3, ""}));
  server_.Drain();
  EXPECT_EQ(Bind(), 0);
  EXPECT_EQ(server_.Drain().size(), 1u);
  EXPECT_TRUE(manager_->logging_in());
  EXPECT_EQ(manager_->local_port(), port);
}

TEST_F(Rendezvous, BindFailureIsLoggedAndReported) {
  // The port is taken by the fake server.
  const int port = server_.port();
  // server_ holds this port open, so the local bind fails and no login is started.
  EXPECT_EQ(manager_->bind_address("127.0.0.1", port, "127.0.0.1", 9), 1);
  EXPECT_EQ(logs_.Count(L"address:127.0.0.1 port:" + std::to_wstring(port) + L" server_address:127.0.0.1 server_port:9", 2),
            1u);
  EXPECT_FALSE(manager_->logging_in());
}

TEST_F(Rendezvous, UnparsableServerAddressIsServerLost) {
  // Returns 0 although the server address is unusable: the caller learns of it from the event, not
  // from the return value.
  EXPECT_EQ(manager_->bind_address("127.0.0.1", 0, "not-an-address", 9), 0);
  EXPECT_EQ(CountEvents(EVT_SERVER_LOST, 0), 1u);
  EXPECT_FALSE(manager_->logging_in());
}

TEST_F(Rendezvous, ServerDatagramsThatCarryNoKnownPacket) {
  ASSERT_EQ(Bind(), 0);
  // Two bytes is the longest server datagram still too short to be a packet; the four-byte one
  // after it gets as far as its command, 9, which is unknown.
  FromServer({0x00, 0x02});
  EXPECT_EQ(logs_.Count(L"recv error server msg, length:2", 2), 1u);
  FromServer({0x00, 0x04, 0x00, 0x09});
  EXPECT_EQ(logs_.Count(L"recv unknown sev udp packet x9", 2), 1u);
  // The server's address with another port is a peer: a keep-alive-shaped
  // datagram from there is malformed peer traffic, not a server packet.
  From(static_cast<uint16_t>(server_.port() + 1), {0x00, 0x08, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00});
  EXPECT_EQ(logs_.Count(L"recv error udp packet len:8 ip:127.0.0.1:" + std::to_wstring(server_.port() + 1), 2), 1u);
  // None of the three datagrams may end the pending login.
  EXPECT_TRUE(manager_->logging_in());
}

}  // namespace

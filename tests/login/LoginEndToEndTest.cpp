// Two login clients (two processes: the controller is a process-wide
// singleton) against a real vdd-server: login over HTTPS with a throw-away
// CA, the peer-server login, the system configuration, sharing and
// searching each other, and a new login after the server dropped the link.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "../server/ServerProcess.h"
#include "LoginClientProcess.h"

namespace {

using server_test::ServerProcess;
using server_test::TempDir;

std::string ClientId(const std::string& readyLine) {
  return readyLine.substr(readyLine.find('=') + 1);
}

class LoginEndToEndTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_test::MakeThrowAwayCertificates(dir_));
    ASSERT_TRUE(StartServer(0, 0));
    loginPort_ = server_.Port("login");
    peerPort_ = server_.Port("peer");
    urls_ = "https://127.0.0.1:" + std::to_string(loginPort_) + "/check_p2p";
  }

  bool StartServer(int loginPort, int peerPort) {
    dir_.Write("server.ini",
               "[login]\n"
               "listen = 127.0.0.1:" +
                   std::to_string(loginPort) +
                   "\n"
                   "certificate = " +
                   dir_.File("server.pem") +
                   "\n"
                   "private_key = " +
                   dir_.File("server.key") +
                   "\n"
                   "peer_servers = 1=local\n"
                   "[peer]\n"
                   "listen = 127.0.0.1:" +
                   std::to_string(peerPort) +
                   "\n"
                   "udp_servers = 127.0.0.1:9100\n"
                   "nat_servers = 127.0.0.1:9200\n"
                   "ticket_secret = login-e2e-secret-0123456789\n"
                   "[sysconfig]\n"
                   "max_provide = 8\n"
                   "max_receive = 16\n"
                   "upload_limit_level = 1\n"
                   "upload_in_game = 1\n"
                   "min_share_file_size = 3\n");
    return server_.Start(dir_.File("server.ini"), dir_.File("server.log"), 2);
  }

  // Searches until an event 3 naming `clientId` arrives.
  static bool Finds(ClientProcess& searcher, const std::string& sha1, const std::string& clientId) {
    for (int attempt = 0; attempt < 15; ++attempt) {
      searcher.Command("search " + sha1 + " 5");
      const std::string found = searcher.WaitLine("event 3 ", std::chrono::milliseconds(1000));
      if (found.find("\"ui32ClientId\":" + clientId) != std::string::npos) return true;
    }
    return false;
  }

  TempDir dir_;
  ServerProcess server_;
  int loginPort_ = 0;
  int peerPort_ = 0;
  std::string urls_;
};

TEST_F(LoginEndToEndTest, TwoClientsLogInShareSearchAndLogInAgainAfterTheServerDropsThem) {
  // The client id comes from the MAC address and the tick: two clients that
  // start in the same millisecond get the same one, and the peer server keeps
  // only one session per id. B starts once A has its id.
  ClientProcess a(urls_, dir_.File("ca.pem"), dir_.File("a.log"));
  ASSERT_TRUE(a.started());
  const std::string idA = ClientId(a.WaitLine("ready ", std::chrono::seconds(15)));
  usleep(20000);
  ClientProcess b(urls_, dir_.File("ca.pem"), dir_.File("b.log"));
  ASSERT_TRUE(b.started());
  const std::string idB = ClientId(b.WaitLine("ready ", std::chrono::seconds(15)));
  ASSERT_FALSE(idA.empty());
  ASSERT_FALSE(idB.empty());
  ASSERT_NE(idA, idB);

  // Login service over HTTPS, then the peer server.
  EXPECT_EQ(a.WaitLine("event 1 ", std::chrono::seconds(10)), "event 1 0 0 null");
  EXPECT_EQ(b.WaitLine("event 1 ", std::chrono::seconds(10)), "event 1 0 0 null");
  // The system configuration arrives after the login and is applied.
  EXPECT_TRUE(a.WaitStatus(
      "logged_in=1 state=0 client_id=" + idA + " max_uploads=8 max_peers=16 level=1 in_game=1 min_share=3145728",
      std::chrono::seconds(10)));

  a.Command("share http://cdn.example/a.pak 1111aaaa 1048576");
  b.Command("share http://cdn.example/b.pak 2222bbbb 2097152");
  EXPECT_TRUE(Finds(b, "1111aaaa", idA));
  EXPECT_TRUE(Finds(a, "2222bbbb", idB));

  // The server goes away: both links drop (event 16); once it is back, the
  // next status check (at most 10 s later) logs in again.
  server_.Stop();
  EXPECT_EQ(a.WaitLine("event 16 ", std::chrono::seconds(15)), "event 16 0 0 null");
  ASSERT_TRUE(StartServer(loginPort_, peerPort_));
  // One missed status check (the server still starting) costs 10 s more.
  EXPECT_EQ(a.WaitLine("event 1 ", std::chrono::seconds(25)), "event 1 0 0 null");
  EXPECT_TRUE(a.WaitStatus("logged_in=1 state=0", std::chrono::seconds(10)));
}

}  // namespace

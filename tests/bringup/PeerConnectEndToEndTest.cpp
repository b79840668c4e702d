// Two clients (two processes: the controller is a process-wide singleton)
// log in to a real vdd-server, come up on UDP against the scripted
// rendezvous and NAT-check servers of this process, find each other, and
// connect over uTP on 127.0.0.1: connect, quiet removal, a peer dropped for
// an unknown command, and DoUnInit with the connection still open.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "TwoClientFixture.h"

namespace {

using two_client_e2e::ReadFile;
using two_client_e2e::ValueAfter;
using std::chrono::milliseconds;
using std::chrono::seconds;

class PeerConnectEndToEndTest : public testing::Test, protected two_client_e2e::TwoClientFixture {
 protected:
  void SetUp() override { StartServer(); }

  // Searches until an event 3 names `clientId`.
  static bool Finds(ClientProcess& searcher, const std::string& sha1, const std::string& clientId) {
    for (int attempt = 0; attempt < 10; ++attempt) {
      searcher.Command("search " + sha1 + " 5");
      if (searcher.WaitLine("event 3 ", milliseconds(500)).find("\"ui32ClientId\":" + clientId) != std::string::npos)
        return true;
    }
    return false;
  }

  static size_t CountIn(const std::string& path, const std::string& text) {
    const std::string log = ReadFile(path);
    size_t count = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
    return count;
  }

  // Waits until the log file holds `text` more than `before` times.
  static bool LogGets(const std::string& path, const std::string& text, size_t before, milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (CountIn(path, text) <= before) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      usleep(20000);
    }
    return true;
  }

  // `from` connects to `to` (whose log is `toLog`): its command is retried
  // while the previous connection is still closing on either side.
  static bool Connect(ClientProcess& from, ClientProcess& to, const std::string& fromId, const std::string& toId,
                      const std::string& toPort, const std::string& toLog, bool connectBack) {
    for (int attempt = 0; attempt < 20; ++attempt) {
      from.Command("addpeer " + toId + " 127.0.0.1 " + toPort + (connectBack ? " 1" : " 0"));
      if (from.WaitLine("addpeer ", milliseconds(1000)) != "addpeer 1") {
        usleep(200000);
        continue;
      }
      const std::string connected = from.WaitLine("event 13 ", seconds(6));
      if (connected.empty()) continue;  // the punch failed (event 15): try again
      EXPECT_EQ(connected, "event 13 " + toId + " 0 null");
      // The accepting side derives the connecting peer's id from the connection seed.
      EXPECT_EQ(to.WaitLine("event 14 ", seconds(5)), "event 14 " + fromId + " 0 null");
      // Event 13 comes with the SYN; a keep-alive that arrives shows the
      // connection established (data waits for that), so that a close now
      // is a real one on both sides.
      const std::string alive = "recv alive " + fromId + "\n";
      const size_t before = CountIn(toLog, alive);
      from.Command("send " + toId + " 40");
      return from.WaitLine("sent ", seconds(2)) == "sent 0" && LogGets(toLog, alive, before, seconds(5));
    }
    return false;
  }

};

TEST_F(PeerConnectEndToEndTest, ConnectRemoveDropForUnknownCommandAndUnInitWithOpenConnection) {
  // The client id comes from the MAC address and the tick: B starts once A
  // has its id, so that the two differ (the peer server keeps one session per id).
  ClientProcess a(urls_, dir_.File("ca.pem"), dir_.File("a.log"));
  ASSERT_TRUE(a.started());
  const std::string idA = ValueAfter(a.WaitLine("ready ", seconds(5)), "client_id=");
  usleep(20000);
  ClientProcess b(urls_, dir_.File("ca.pem"), dir_.File("b.log"));
  ASSERT_TRUE(b.started());
  const std::string idB = ValueAfter(b.WaitLine("ready ", seconds(5)), "client_id=");
  ASSERT_FALSE(idA.empty());
  ASSERT_FALSE(idB.empty());
  ASSERT_NE(idA, idB);

  // Peer-server login, then the UDP side: rendezvous login and a cone NAT.
  EXPECT_EQ(a.WaitLine("event 1 ", seconds(10)), "event 1 0 0 null");
  EXPECT_EQ(b.WaitLine("event 1 ", seconds(10)), "event 1 0 0 null");
  EXPECT_EQ(a.WaitLine("event 11 ", seconds(5)), "event 11 0 0 null");
  EXPECT_EQ(b.WaitLine("event 11 ", seconds(5)), "event 11 0 0 null");
  ASSERT_FALSE(WaitUdpUp(a).empty());
  const std::string portB = ValueAfter(WaitUdpUp(b), "udp_port=");
  ASSERT_FALSE(portB.empty());
  ASSERT_NE(portB, "0");
  EXPECT_EQ(rendezvous_.logins().size(), 2u);
  const std::string serverLog = ReadFile(dir_.File("server.log"));
  EXPECT_NE(serverLog.find("client " + idA + " NAT type 3"), std::string::npos) << serverLog;
  EXPECT_NE(serverLog.find("client " + idB + " NAT type 3"), std::string::npos) << serverLog;

  // Find each other through the peer server.
  b.Command("share http://cdn.example/b.pak 2222bbbb 2097152");
  ASSERT_TRUE(Finds(a, "2222bbbb", idB));

  // With connect-back: the peer server relays it and B starts deliver pings.
  ASSERT_TRUE(Connect(a, b, idA, idB, portB, dir_.File("b.log"), true));
  EXPECT_NE(ReadFile(dir_.File("b.log")).find("CRXPeerSession::AddDeliverPeer " + idA + " uid:"), std::string::npos);

  // A quiet removal: no event 15 on the removing side; B sees its peer go.
  a.Command("removepeer " + idB);
  EXPECT_EQ(a.WaitLine("removepeer ", seconds(2)), "removepeer 1");
  EXPECT_EQ(b.WaitLine("event 15 ", seconds(5)), "event 15 " + idA + " 0 null");
  EXPECT_EQ(a.WaitLine("event 15 ", milliseconds(1500)), "");

  // A packet with a command no client knows: B drops A and says so.
  ASSERT_TRUE(Connect(a, b, idA, idB, portB, dir_.File("b.log"), false));
  a.Command("send " + idB + " 404");
  EXPECT_EQ(a.WaitLine("sent ", seconds(2)), "sent 0");
  EXPECT_EQ(b.WaitLine("event 15 ", seconds(5)), "event 15 " + idA + " 0 null");
  EXPECT_EQ(a.WaitLine("event 15 ", seconds(5)), "event 15 " + idB + " 0 null");
  EXPECT_NE(ReadFile(dir_.File("b.log")).find("Unknown Command!"), std::string::npos);

  // DoUnInit while the connection is open returns and leaves no worker thread.
  ASSERT_TRUE(Connect(a, b, idA, idB, portB, dir_.File("b.log"), false));
  a.Command("uninit");
  EXPECT_EQ(a.WaitLine("uninit ", seconds(5)), "uninit vdd_udp_threads=0");
  b.Command("uninit");
  EXPECT_EQ(b.WaitLine("uninit ", seconds(5)), "uninit vdd_udp_threads=0");
}

}  // namespace

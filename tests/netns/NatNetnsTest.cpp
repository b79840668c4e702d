// Clients behind real Linux NAT routers (network namespaces, nftables)
// against vdd-server with all four roles: NAT type detection, and hole
// punching with deliver pings.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "LineProcess.h"
#include "NatLab.h"
#include "ServerProcess.h"

namespace {

using netns_test::LineProcess;
using netns_test::NatLab;
using Nat = NatLab::Nat;
using std::chrono::milliseconds;

constexpr const char* kSecret = "netns-ticket-secret-0123456789";
constexpr int kUdpPorts[] = {40001, 40002, 40003};
constexpr milliseconds kWait(15000);

std::string FileText(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

class NatNetnsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = NatLab::WhyNot();
    if (!why.empty()) GTEST_SKIP() << why;
    lab_ = std::make_unique<NatLab>(dir_.path());
  }

  // The network with these NATs for clients 1-3, and vdd-server in "pub".
  void StartLab(const std::vector<Nat>& nats) {
    std::string error;
    ASSERT_TRUE(lab_->Build(nats, {std::begin(kUdpPorts), std::end(kUdpPorts)}, error)) << error;
    ASSERT_TRUE(server_test::MakeThrowAwayCertificates(dir_));
    // The NAT-check role listens on the wildcard address: its answers must
    // still come from 10.200.0.2, the address the client asked.
    dir_.Write("server.ini", "[login]\nlisten = 10.200.0.1:9002\n"
                             "certificate = " + dir_.File("server.pem") + "\n"
                             "private_key = " + dir_.File("server.key") + "\n"
                             "peer_servers = 1=local\n"
                             "[peer]\nlisten = 10.200.0.1:8000\n"
                             "udp_servers = 10.200.0.1:9100\n"
                             "nat_servers = 10.200.0.2:9200\n"
                             "ticket_secret = " + std::string(kSecret) + "\n"
                             "[rendezvous]\nlisten = 10.200.0.1:9100\n"
                             "[natcheck]\nlisten = 0.0.0.0:9200\n");
    std::vector<std::string> argv = lab_->In("pub");
    argv.insert(argv.end(), {VDD_SERVER_BINARY, "--config", dir_.File("server.ini")});
    ASSERT_TRUE(server_.Start(argv, dir_.File("server.log")));
    ASSERT_NE(server_.WaitLine("listening natcheck", kWait), "") << FileText(dir_.File("server.log"));
  }

  // Client n (1-3) in its namespace with `mode` ("--share SHA" / "--connect SHA" / nothing).
  LineProcess& StartClient(int n, uint32_t id, std::vector<std::string> mode = {}) {
    std::vector<std::string> argv = lab_->In("c" + std::to_string(n));
    argv.insert(argv.end(), {NAT_CLIENT_BINARY, "--id", std::to_string(id), "--ps", "10.200.0.1:8000", "--port",
                             std::to_string(kUdpPorts[n - 1]), "--seconds", "30"});
    argv.insert(argv.end(), mode.begin(), mode.end());
    clients_[n - 1].Start(argv, ClientLog(n));
    return clients_[n - 1];
  }
  std::string ClientLog(int n) const { return dir_.File("client" + std::to_string(n) + ".log"); }

  void TearDown() override {
    for (LineProcess& client : clients_) client.Stop();
    server_.Stop();
    if (HasFailure()) {
      for (int n = 1; n <= 3; ++n) {
        std::ostringstream lines;
        for (const std::string& line : clients_[n - 1].Lines()) lines << line << "\n";
        ADD_FAILURE() << "client " << n << " said:\n" << lines.str() << "log:\n" << FileText(ClientLog(n)).substr(0, 20000);
      }
      ADD_FAILURE() << "server log:\n" << FileText(dir_.File("server.log")) << "lab:\n" << FileText(dir_.File("lab.log"));
    }
    if (lab_) lab_->TearDown();
  }

  server_test::TempDir dir_;
  std::unique_ptr<NatLab> lab_;
  LineProcess server_;
  LineProcess clients_[3];
};

// The NAT-check role answers from its wildcard socket; the client takes an
// answer only from the address it asked (10.200.0.2), so a type at all
// shows the answers come from there.
TEST_F(NatNetnsTest, PortKeepingNatsAreDetectedAsConeAndPerDestinationMappingAsSymmetric) {
  StartLab({Nat::kMasquerade, Nat::kFullCone, Nat::kPerDestination});
  LineProcess& masquerade = StartClient(1, 1000);
  LineProcess& full_cone = StartClient(2, 2000);
  LineProcess& symmetric = StartClient(3, 3000);
  EXPECT_EQ(masquerade.WaitLine("nat_type", kWait), "nat_type 3");
  EXPECT_EQ(full_cone.WaitLine("nat_type", kWait), "nat_type 3");
  EXPECT_EQ(symmetric.WaitLine("nat_type", kWait), "nat_type 2");
  EXPECT_NE(FileText(ClientLog(3)).find("NAT result addr:10.200.0.13:50002"), std::string::npos);
}

// Both routers let in whatever comes to a public port their client has
// sent from: client 1's pings reach client 2 once it is known where.
TEST_F(NatNetnsTest, TwoFullConeClientsPunchThroughAndCarryPackets) {
  StartLab({Nat::kFullCone, Nat::kFullCone, Nat::kMasquerade});
  LineProcess& holder = StartClient(2, 2000, {"--share", "5ha1netns"});
  ASSERT_EQ(holder.WaitLine("nat_type", kWait), "nat_type 3");
  ASSERT_NE(holder.WaitLine("ready", kWait), "");
  LineProcess& seeker = StartClient(1, 1000, {"--connect", "5ha1netns"});
  EXPECT_EQ(seeker.WaitLine("nat_type", kWait), "nat_type 3");
  EXPECT_EQ(seeker.WaitLine("source", kWait), "source 2000 10.200.0.12:40002");
  EXPECT_EQ(seeker.WaitLine("connecting", kWait), "connecting 2000");
  EXPECT_EQ(holder.WaitLine("accepted", kWait), "accepted 1000");
  EXPECT_NE(holder.WaitLine("packet 1000", kWait), "");
  EXPECT_NE(seeker.WaitLine("packet 2000", kWait), "");
}

// Client 1's router forwards its UDP port (as the client's own port mapping
// would have it do); client 2 sits behind plain masquerade, which lets in
// only answers to what client 2 sent. Client 1 connects: its pings are
// dropped by router 2 until client 2's deliver pings, asked for through the
// peer server, open router 2 towards client 1 and show client 1 the
// endpoint router 2 really uses (when a ping of client 1 reached router 2
// first, that flow holds port 40002, and router 2 maps the deliver pings to
// another port, which client 1 then pings instead).
TEST_F(NatNetnsTest, DeliverPingsOpenTheTargetsNatAndThePunchCarriesPackets) {
  StartLab({Nat::kMasqueradeWithForward, Nat::kMasquerade, Nat::kMasquerade});
  LineProcess& holder = StartClient(2, 2000, {"--share", "5ha1netns"});
  ASSERT_EQ(holder.WaitLine("nat_type", kWait), "nat_type 3");
  ASSERT_NE(holder.WaitLine("ready", kWait), "");
  LineProcess& seeker = StartClient(1, 1000, {"--connect", "5ha1netns"});
  EXPECT_EQ(seeker.WaitLine("nat_type", kWait), "nat_type 3");
  EXPECT_EQ(seeker.WaitLine("source", kWait), "source 2000 10.200.0.12:40002")
      << "the search carries the endpoint the rendezvous role saw";
  EXPECT_EQ(holder.WaitLine("deliver", kWait), "deliver 1000 10.200.0.11:40001");
  EXPECT_EQ(seeker.WaitLine("connecting", kWait), "connecting 2000");
  EXPECT_EQ(holder.WaitLine("accepted", kWait), "accepted 1000");
  EXPECT_NE(holder.WaitLine("packet 1000", kWait), "");
  EXPECT_NE(seeker.WaitLine("packet 2000", kWait), "");
}

}  // namespace

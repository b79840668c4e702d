// The controller's P2P bring-up in this process on real UDP: a scripted
// rendezvous server (127.0.0.1) and NAT-check server (127.0.0.2), a scripted
// peer server on TCP, and plain sockets for other clients.

#include "BringUpFixture.h"
#include "ManagerWrap.h"
#include "Protocol/PsSession.h"
#include "ScriptedRendezvous.h"
#include "../support/ThreadsNamed.h"
#include "UdpPacket.h"
#include "platform/lumen/CodeConversion.h"

namespace {

constexpr uint32_t kOwnId = 1000;
const std::vector<uint8_t> kPlainConnect = {0x00, 0x08, 0x01, 0x00, 0x00, 0x02, 0x00, 0x00};

std::wstring Wide(const std::string& text) {
  return CodeConversion::utf82t(text);
}

// A peer control datagram: four zero bytes, [len 8][command][sender id].
std::vector<uint8_t> PeerControl(uint16_t command, uint32_t sender) {
  return {0,
          0,
          0,
          0,
          0,
          8,
          static_cast<uint8_t>(command >> 8),
          static_cast<uint8_t>(command),
          static_cast<uint8_t>(sender >> 24),
          static_cast<uint8_t>(sender >> 16),
          static_cast<uint8_t>(sender >> 8),
          static_cast<uint8_t>(sender)};
}

class BringUpTest : public BringUpFixture {
 protected:
  // Connects the peer-server session to the scripted server (plain: the key
  // is never sent) and sets the servers the bring-up uses.
  void ConnectPeerServer(const ScriptedRendezvous& rendezvous) {
    controller().m_uClientId = kOwnId;
    controller().m_psServers = {{1, psListener_.address()}};
    ASSERT_TRUE(PsSession::Instance().ConnectPsServer());
    ps_ = std::make_unique<PeerEnd>(psListener_.Accept());
    ASSERT_EQ(ps_->Read(kPlainConnect.size()), kPlainConnect);
    controller().m_udpServers = {Wide(rendezvous.address())};
    controller().m_strUdpTicket = "ticket-1";
  }

  // The next packet the controller sends to the peer server.
  template <class Fields>
  bool ReadFromClient(Fields& out, uint32_t ms = 3000) {
    std::vector<uint8_t> head = ps_->Read(2, ms);
    if (head.size() != 2) return false;
    std::vector<uint8_t> body = ps_->Read(PacketLength(head) - 2, ms);
    return DecodePacket(Concat({head, body}), out);
  }

  PeerListener psListener_;
  std::unique_ptr<PeerEnd> ps_;
};

TEST_F(BringUpTest, LoginNatDetectionAndASecondBringUpOnTheSameWorker) {
  ScriptedRendezvous rendezvous("127.0.0.1");
  ScriptedRendezvous natCheck("127.0.0.2");
  ConnectPeerServer(rendezvous);
  // The first entry shares the rendezvous host: only the second can be chosen.
  controller().m_natServers = {Wide("127.0.0.1:" + std::to_string(rendezvous.port() + 1)), Wide(natCheck.address())};
  controller().m_nLoginState = 4;

  EXPECT_TRUE(controller().InitRXPeerSession());
  host_wrap* worker = session().worker();
  ASSERT_NE(worker, nullptr);
  EXPECT_EQ(test_support::ThreadsNamed("vdd-udp"), 1u);
  ASSERT_TRUE(PumpUntil([&] { return Events(DAEVT_UDP_SERVER_CONNECTED).size() == 1; }));
  EXPECT_EQ(controller().m_nLoginState, 0);
  EXPECT_TRUE(controller().m_bUdpLoggedIn);
  ASSERT_EQ(rendezvous.logins().size(), 1u);
  EXPECT_EQ(rendezvous.logins()[0].clientId, kOwnId);
  EXPECT_EQ(rendezvous.logins()[0].ticket, "ticket-1");
  EXPECT_EQ(logs_.Count(L"Set NAT Server:" + Wide(natCheck.address())), 1u);

  // Both servers see the same address and port: a cone NAT, reported to the peer server.
  C2PS_NatCheckResultFields result;
  ASSERT_TRUE(ReadFromClient(result));
  EXPECT_EQ(result.ui8NatType, 3);
  EXPECT_EQ(controller().m_nNatType, 3);
  EXPECT_GE(natCheck.addressQueries(), 1u);

  // Again: the same worker and socket, settings sent again, the login up
  // already is reported at once without a new one.
  const uint16_t port = worker->local_port();
  EXPECT_NE(port, 0);
  EXPECT_TRUE(controller().InitRXPeerSession());
  EXPECT_EQ(session().worker(), worker);
  EXPECT_EQ(worker->local_port(), port);
  ASSERT_TRUE(PumpUntil([&] { return Events(DAEVT_UDP_SERVER_CONNECTED).size() == 2; }));
  EXPECT_EQ(rendezvous.logins().size(), 1u);
  EXPECT_EQ(test_support::ThreadsNamed("vdd-udp"), 1u);

  // Losing the peer server stops the worker; nothing is left running.
  controller().PS2CLostConnect();
  EXPECT_EQ(session().worker(), nullptr);
  EXPECT_EQ(test_support::ThreadsNamed("vdd-udp"), 0u);
  EXPECT_EQ(Events(DAEVT_PS_DISCONNECTED).size(), 1u);
  EXPECT_FALSE(controller().AddPeer(2000, L"127.0.0.1", 4000, false));
}

TEST_F(BringUpTest, AddPeerPingsAndAsksForConnectBackAConnectBackResponseSendsDeliverPings) {
  ScriptedRendezvous rendezvous("127.0.0.1");
  ConnectPeerServer(rendezvous);
  controller().InitRXPeerSession();
  ASSERT_TRUE(PumpUntil([&] { return controller().m_bUdpLoggedIn; }));

  LoopbackUdpSocket target;
  EXPECT_TRUE(controller().AddPeer(2000, L"127.0.0.1", target.port(), true));
  C2PS_ConnectBackRequestFields request;
  ASSERT_TRUE(ReadFromClient(request));
  EXPECT_EQ(request.ui32ClientId, 2000u);
  EXPECT_EQ(target.Receive(3000), PeerControl(ProtocolCommand::UdpPing, kOwnId));
  // A second attempt for the same peer is refused and asks for nothing.
  EXPECT_FALSE(controller().AddPeer(2000, L"127.0.0.1", target.port(), true));

  LoopbackUdpSocket asker;
  PS2C_ConnectBackResponseFields response;
  response.ui32ClientId = 3000;
  response.strIp = "127.0.0.1";
  response.ui16Port = asker.port();
  const std::vector<uint8_t> bytes = BuildMessage(response);
  R2L_HEADER header;
  header.parse(bytes.data() + 2, bytes.size() - 2);
  PS2C_ConnectBackResponse message(&header);
  ASSERT_TRUE(message.read());
  controller().PS2CConnectBackResponse(&message);
  EXPECT_EQ(asker.Receive(3000), PeerControl(ProtocolCommand::UdpDeliverPing, kOwnId));

  // Only one connect-back request went out.
  EXPECT_TRUE(ps_->Read(1, 300).empty());
  // Removing a pending attempt reports false (no connection was open) but
  // forgets it: the peer can be added again.
  EXPECT_FALSE(controller().RemovePeer(2000));
  EXPECT_TRUE(controller().AddPeer(2000, L"127.0.0.1", target.port(), false));
}

TEST_F(BringUpTest, RefusedLoginAsksForANewBringUpAndPeersAreRefused) {
  ScriptedRendezvous rendezvous("127.0.0.1", 5);
  ConnectPeerServer(rendezvous);
  controller().m_nLoginState = 4;
  controller().InitRXPeerSession();
  ASSERT_TRUE(PumpUntil([&] { return Events(DAEVT_UDP_SERVER_LOST).size() == 1; }));
  EXPECT_EQ(controller().m_nLoginState, 2);
  EXPECT_FALSE(controller().m_bUdpLoggedIn);
  EXPECT_TRUE(Events(DAEVT_UDP_SERVER_CONNECTED).empty());

  EXPECT_FALSE(controller().AddPeer(2000, L"127.0.0.1", 4000, true));
  EXPECT_TRUE(ps_->Read(1, 300).empty()) << "no connect-back request for a refused peer";
}

TEST_F(BringUpTest, DoUnInitStopsTheWorker) {
  ScriptedRendezvous rendezvous("127.0.0.1");
  ConnectPeerServer(rendezvous);
  controller().InitRXPeerSession();
  ASSERT_TRUE(PumpUntil([&] { return controller().m_bUdpLoggedIn; }));
  controller().DoUnInit();
  EXPECT_EQ(session().worker(), nullptr);
  EXPECT_EQ(test_support::ThreadsNamed("vdd-udp"), 0u);
}

}  // namespace

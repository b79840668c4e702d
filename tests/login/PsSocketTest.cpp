// The peer-server link against a scripted peer server on loopback: framing
// of the received stream, the send queue, scrambling and reconnects.

#include <gtest/gtest.h>

#include "LoginTestSupport.h"
#include "Protocol/PsSession.h"
#include "Protocol/PsSocket.h"

namespace {

// Records what the session hands up and plays the controller's part where a
// test needs it: open the conversation, key the stream, drop a refused login.
class ScriptedController final : public IPsSessionHandler {
 public:
  // An empty text means there is no server, and ConnectPsServer then returns false.
  std::wstring GetPsServer() override { return server; }
  // The session calls this once the connection is open. The packet packed here has to be the first
  // on the wire.
  void C2PSConnect() override {
    ++connected;
    L2R_HEADER head(ProtocolCommand::PsConnect);
    C2PS_Connect message(&head);
    PsSession::Instance().C2PSPack(message);
  }
  void PS2CLostConnect() override { ++lost; }
  void PS2CConnect(PS2C_Connect* m) override {
    commands.push_back(ProtocolCommand::PsConnect);
    // The heartbit is sent only on a keyed stream. It gives the test a known plain text, 00 04 01
    // 02, to check the client's scrambling against.
    if (!PsSession::Instance().StartScrambling(m->strStreamKey)) return;
    L2R_HEADER head(ProtocolCommand::PsHeartBit);
    C2PS_HeartBit message(&head);
    PsSession::Instance().C2PSPack(message);
  }
  void PS2CLogin(PS2C_Login* m) override {
    commands.push_back(ProtocolCommand::PsLogin);
    // Closes the connection while the session is still handing out the packets of the same read,
    // which is the case the refusal test is about.
    if (m->ui16Code != 0) PsSession::Instance().UnConnectPs();
  }
  void PS2CHeartBit(PS2C_HeartBit*) override { commands.push_back(ProtocolCommand::PsHeartBit); }
  void PS2CShareFile(PS2C_ShareFile*) override { commands.push_back(ProtocolCommand::PsShareFile); }
  void PS2CSearchSource(PS2C_SearchSource*) override { commands.push_back(ProtocolCommand::PsSearchSource); }
  void PS2CConnectBackRequest(PS2C_ConnectBackRequest*) override {
    commands.push_back(ProtocolCommand::PsConnectBackRequest);
  }
  void PS2CConnectBackResponse(PS2C_ConnectBackResponse*) override {
    commands.push_back(ProtocolCommand::PsConnectBackResponse);
  }
  void PS2CSysConfig(PS2C_SysConfig* m) override {
    commands.push_back(ProtocolCommand::PsSysConfig);
    configs.push_back(m->strSysConfig);
  }
  void PS2CUserInfo(PS2C_UserInfo* m) override {
    commands.push_back(ProtocolCommand::PsUserInfo);
    userInfoResults.push_back(m->ui8Result);
    // Deletes the socket while its own receive routine is still on the call stack, so that routine
    // must not touch the socket once the handler returns.
    if (destroyOnUserInfo) PsSession::Instance().DestroySocket();  // as DoUnInit from a host's event
  }

  std::wstring server;
  bool destroyOnUserInfo = false;
  int connected = 0;
  int lost = 0;
  // Commands in the order they were dispatched; the tests check both order and number against it.
  std::vector<uint16_t> commands;
  std::vector<std::string> configs;
  std::vector<uint8_t> userInfoResults;
};

const std::vector<uint8_t> kPlainConnect = {0x00, 0x08, 0x01, 0x00, 0x00, 0x02, 0x00, 0x00};

// The packet is six bytes longer than the text: two each for the length, the command and the text
// length.
std::vector<uint8_t> SysConfigPacket(const std::string& text) {
  PS2C_SysConfigFields fields;
  fields.strSysConfig = text;
  return ServerPacket(fields);
}

std::vector<uint8_t> UserInfoPacket(uint8_t result) {
  PS2C_UserInfoFields fields;
  fields.ui8Result = result;
  return ServerPacket(fields);
}

class PsSocketTest : public testing::Test {
 protected:
  void SetUp() override {
    // The session asks the handler for the address when it connects, so this has to be set first.
    controller_.server = listener_.address();
    PsSession::Instance().SetHandler(&controller_);
  }
  void TearDown() override {
    // The session outlives the fixture. The socket goes first and the handler is cleared after it,
    // so nothing can call into controller_ once the fixture is gone.
    PsSession::Instance().DestroySocket();
    PsSession::Instance().SetHandler(nullptr);
  }
  // Connects and takes the plain C2PS_Connect off the wire.
  PeerEnd Connect() {
    // True means only that connecting has begun; whether it worked shows later, when the loop
    // runs.
    EXPECT_TRUE(PsSession::Instance().ConnectPsServer());
    PeerEnd peer = listener_.Accept();
    EXPECT_TRUE(peer.valid());
    EXPECT_EQ(peer.Read(kPlainConnect.size()), kPlainConnect);
    return peer;
  }
  bool WaitCommands(size_t count) {
    // Waits for at least this many, so one dispatch too many does not hang the wait. Tests that
    // need the exact number pump a little longer and then compare.
    return PumpUntil([&] { return controller_.commands.size() >= count; }, 2000);
  }

  PeerListener listener_;
  ScriptedController controller_;
  LogCapture logs_;
};

TEST_F(PsSocketTest, PacketSplitOverReadsIsDispatchedOnce) {
  PeerEnd peer = Connect();
  const std::vector<uint8_t> packet = SysConfigPacket(R"({"max_provide":4})");
  // Cut between the two length bytes, inside the command, and inside the text.
  const std::vector<size_t> cuts = {1, 3, 9, packet.size()};
  size_t from = 0;
  // In this packet bytes 0 and 1 are the length, 2 and 3 the command, 4 and 5 the text length.
  // Cuts at 1, 3 and 9 therefore end inside the length, inside the command and three bytes into
  // the text.
  for (size_t cut : cuts) {
    ASSERT_TRUE(peer.Write({packet.begin() + static_cast<long>(from), packet.begin() + static_cast<long>(cut)}));
    from = cut;
    if (cut != packet.size()) {
      // Lets the client read this piece before the next is written; otherwise the pieces could
      // arrive joined in one read.
      Pump(30);
      EXPECT_TRUE(controller_.commands.empty()) << "dispatched after " << cut << " bytes";
    }
  }
  ASSERT_TRUE(WaitCommands(1));
  // Gives a second, wrong dispatch the time to show up before the count is checked.
  Pump(30);
  ASSERT_EQ(controller_.commands.size(), 1u);
  EXPECT_EQ(controller_.configs, std::vector<std::string>{R"({"max_provide":4})"});
}

TEST_F(PsSocketTest, SeveralPacketsInOneReadAreDispatchedInOrder) {
  PeerEnd peer = Connect();
  // One write for all three, so that they can arrive in a single read. The results 7 and 9 tell
  // the two user-info packets apart.
  ASSERT_TRUE(peer.Write(Concat({UserInfoPacket(7), SysConfigPacket("{}"), UserInfoPacket(9)})));
  ASSERT_TRUE(WaitCommands(3));
  EXPECT_EQ(controller_.commands, (std::vector<uint16_t>{ProtocolCommand::PsUserInfo, ProtocolCommand::PsSysConfig,
                                                         ProtocolCommand::PsUserInfo}));
  EXPECT_EQ(controller_.userInfoResults, (std::vector<uint8_t>{7, 9}));
}

TEST_F(PsSocketTest, LongestPacketIsAccepted) {
  PeerEnd peer = Connect();
  // 65534 = 2 (length) + 2 (command) + 2 (text length) + 65528 text bytes.
  const std::string text(65528, 'x');
  const std::vector<uint8_t> packet = SysConfigPacket(text);
  // One more would be 0xFFFF, a length that the framing refuses.
  ASSERT_EQ(PacketLength(packet), 65534u);
  ASSERT_TRUE(peer.Write(packet));
  ASSERT_TRUE(WaitCommands(1));
  EXPECT_EQ(controller_.configs.at(0).size(), text.size());
  EXPECT_EQ(controller_.lost, 0);
}

TEST_F(PsSocketTest, LengthTwoIsAnEmptyPacketOfNoCommand) {
  PeerEnd peer = Connect();
  // A length of two covers just the length itself and leaves no room for a command. It is still
  // valid framing, so the packet is logged as unknown and the user info after it is read normally.
  ASSERT_TRUE(peer.Write(Concat({{0x00, 0x02}, UserInfoPacket(1)})));
  ASSERT_TRUE(WaitCommands(1));
  EXPECT_EQ(logs_.Count(L"Unknown Command!"), 1u);
  EXPECT_EQ(controller_.lost, 0);
}

// A length that cannot frame a packet loses the stream: the connection is
// closed and handled as lost, and nothing of that read is dispatched.
class BrokenFramingTest : public PsSocketTest, public testing::WithParamInterface<std::vector<uint8_t>> {};

TEST_P(BrokenFramingTest, ClosesTheConnectionAsLost) {
  PeerEnd peer = Connect();
  // A good packet stands on each side of the broken length. That the first is not dispatched
  // either shows that the whole read is split into packets before any of them is handed out.
  ASSERT_TRUE(peer.Write(Concat({UserInfoPacket(1), GetParam(), UserInfoPacket(2)})));
  ASSERT_TRUE(PumpUntil([&] { return controller_.lost == 1; }));
  EXPECT_TRUE(controller_.commands.empty());
  EXPECT_EQ(logs_.Count(L"CPsSocket::OnReceive socket包解析出错！！！"), 1u);
  EXPECT_EQ(logs_.Count(L"CPsSocket OnError code:1"), 1u);
  EXPECT_TRUE(peer.WaitClosed());
}

// 0xFFFF lies above the longest accepted length of 65534, and 1 and 0 are smaller than the two
// bytes of the length field itself.
INSTANTIATE_TEST_SUITE_P(Lengths, BrokenFramingTest,
                         testing::Values(std::vector<uint8_t>{0xFF, 0xFF}, std::vector<uint8_t>{0x00, 0x01},
                                         std::vector<uint8_t>{0x00, 0x00}));

TEST_F(PsSocketTest, RefusedLoginInTheMiddleOfAReadDiscardsTheRest) {
  PeerEnd peer = Connect();
  PS2C_LoginFields refused;
  refused.ui16Code = 5;
  refused.strMsg = "no";
  // The login is second of four. The packet before it has been handled by the time the handler
  // closes the connection, and the two behind it must be dropped.
  ASSERT_TRUE(peer.Write(Concat({UserInfoPacket(1), ServerPacket(refused), UserInfoPacket(2), UserInfoPacket(3)})));
  ASSERT_TRUE(WaitCommands(2));
  // Time for the two dropped packets to appear if they were dispatched after all.
  Pump(50);
  EXPECT_EQ(controller_.commands, (std::vector<uint16_t>{ProtocolCommand::PsUserInfo, ProtocolCommand::PsLogin}));
  EXPECT_EQ(controller_.lost, 0) << "a close we asked for is not reported";
  EXPECT_TRUE(peer.WaitClosed());
}

TEST_F(PsSocketTest, SocketDeletedByAHandlerEndsTheRead) {
  PeerEnd peer = Connect();
  controller_.destroyOnUserInfo = true;
  // The first packet's handler deletes the socket, so neither of the two packets behind it may be
  // handed out.
  ASSERT_TRUE(peer.Write(Concat({UserInfoPacket(1), UserInfoPacket(2), SysConfigPacket("{}")})));
  ASSERT_TRUE(WaitCommands(1));
  Pump(50);
  EXPECT_EQ(controller_.userInfoResults, std::vector<uint8_t>{1});
  EXPECT_EQ(PsSession::Instance().socket(), nullptr);
  EXPECT_TRUE(peer.WaitClosed());
  EXPECT_EQ(controller_.lost, 0);
}

TEST_F(PsSocketTest, PacketsQueuedWhileTheSocketIsFullGoOutWholeAndInOrder) {
  PeerEnd peer = Connect();
  CPsSocket& socket = *PsSession::Instance().socket();
  // More than loopback buffers hold while the peer does not read.
  const std::vector<uint8_t> bulk(24 * 1024 * 1024, 0x5A);
  // The socket takes what fits and the remainder stays in the queue as one entry, which is the
  // count of 1 checked next.
  socket.Send(bulk.data(), static_cast<int>(bulk.size()));
  ASSERT_EQ(socket.queuedSends(), 1u) << "the socket took everything; the test needs a full socket";
  L2R_HEADER head1(ProtocolCommand::PsUserInfo);
  C2PS_UserInfo first(&head1, C2PS_UserInfoFields{0x01020304});
  L2R_HEADER head2(ProtocolCommand::PsNatCheckResult);
  C2PS_NatCheckResult second(&head2, C2PS_NatCheckResultFields{3});
  PsSession::Instance().C2PSPack(first);
  PsSession::Instance().C2PSPack(second);
  // Both packets have to line up behind the remainder of the bulk. Sent directly, they could land
  // in the middle of it as soon as the socket had room.
  EXPECT_EQ(socket.queuedSends(), 3u);

  // No key was sent on this connection, so the built bytes are the same as those on the wire.
  const std::vector<uint8_t> expectedTail = Concat({first.build(), second.build()});
  // Reading is what empties the socket's buffers and lets the client send the rest of its queue.
  const std::vector<uint8_t> received = peer.Read(bulk.size() + expectedTail.size(), 20000);
  ASSERT_EQ(received.size(), bulk.size() + expectedTail.size());
  EXPECT_TRUE(std::equal(bulk.begin(), bulk.end(), received.begin()));
  EXPECT_TRUE(std::equal(expectedTail.begin(), expectedTail.end(), received.begin() + static_cast<long>(bulk.size())));
  EXPECT_EQ(socket.queuedSends(), 0u);
  // How often a send is cut short depends on the system's buffers, so the test asks for at least
  // one.
  EXPECT_GE(logs_.Count(L"CPsSocket::OnSend 发送截断"), 1u);
}

TEST_F(PsSocketTest, AReconnectStartsPlainAlsoFromAKeyedConnection) {
  PeerEnd first = Connect();
  PS2C_ConnectFields key;
  key.strStreamKey = "0123456789abcdef";
  ASSERT_TRUE(first.Write(ServerPacket(key)));
  // The handler keys the stream and sends a heartbit, scrambled.
  const std::vector<uint8_t> scrambled = first.Read(4);
  ASSERT_EQ(scrambled.size(), 4u);
  StreamKey bytes{};
  ASSERT_TRUE(ParseStreamKey(key.strStreamKey, bytes));
  StreamScramblerState state;
  StreamScrambler::Initialise(state, bytes);
  std::vector<uint8_t> plain = scrambled;
  StreamScrambler::Decode(state, plain.data(), plain.size());
  EXPECT_EQ(plain, (std::vector<uint8_t>{0x00, 0x04, 0x01, 0x02}));
  // Without this check, a client that sent the heartbit plain alongside a decoder that did nothing
  // would pass too.
  EXPECT_NE(scrambled, plain);

  // Scrambled replies decode on the client side too.
  std::vector<uint8_t> reply = UserInfoPacket(42);
  StreamScramblerState sendState;
  // A second state from the same key, because the server's direction starts at its own beginning
  // and not behind the four bytes decoded above.
  StreamScrambler::Initialise(sendState, bytes);
  StreamScrambler::Encode(sendState, reply.data(), reply.size());
  ASSERT_TRUE(first.Write(reply));
  // The first command is the server's connect with the key, the second the user info.
  ASSERT_TRUE(WaitCommands(2));
  EXPECT_EQ(controller_.userInfoResults, std::vector<uint8_t>{42});

  // Connecting again while the first connection is open replaces it. The old one is closed by the
  // client, so it does not count as lost, and the scrambling must have been dropped with it.
  PeerEnd second = Connect();  // checks that C2PS_Connect arrives plain
  EXPECT_TRUE(first.WaitClosed());
  EXPECT_EQ(controller_.connected, 2);
  EXPECT_EQ(controller_.lost, 0);
}

TEST_F(PsSocketTest, NothingGoesOutBeforeTheConversationOpens) {
  ASSERT_TRUE(PsSession::Instance().ConnectPsServer());
  // Still connecting: a heartbit now must not precede C2PS_Connect.
  L2R_HEADER head(ProtocolCommand::PsHeartBit);
  C2PS_HeartBit early(&head);
  // The loop has not run since ConnectPsServer, so the socket is not yet connected. The packet is
  // dropped and not queued, or it would follow the connect later.
  PsSession::Instance().C2PSPack(early);
  PeerEnd peer = listener_.Accept();
  EXPECT_EQ(peer.Read(kPlainConnect.size()), kPlainConnect);
  EXPECT_TRUE(peer.Read(1, 100).empty());
  EXPECT_EQ(logs_.Count(L"CPsSocket::Send not connected, 4 bytes dropped"), 1u);
}

TEST_F(PsSocketTest, ConnectionClosedByTheServerIsReportedOnce) {
  { PeerEnd peer = Connect(); }
  ASSERT_TRUE(PumpUntil([&] { return controller_.lost == 1; }));
  // A second report of the same close would arrive during this time.
  Pump(50);
  EXPECT_EQ(controller_.lost, 1);
  EXPECT_EQ(logs_.Count(L"OnPsServerUnConnected sockobj:0x"), 1u);
}

TEST_F(PsSocketTest, FailedConnectIsReportedAsLost) {
  controller_.server = L"127.0.0.1:1";  // nothing listens on port 1
  // The call succeeds because the attempt was started; the refusal comes in through the loop and
  // is reported as a loss, without the conversation having opened.
  ASSERT_TRUE(PsSession::Instance().ConnectPsServer());
  ASSERT_TRUE(PumpUntil([&] { return controller_.lost == 1; }));
  EXPECT_EQ(controller_.connected, 0);
  EXPECT_EQ(logs_.Count(L"OnPsServerConnected Error! code:"), 1u);
}

TEST_F(PsSocketTest, WithoutAServerNothingConnects) {
  controller_.server.clear();
  EXPECT_FALSE(PsSession::Instance().ConnectPsServer());
  EXPECT_EQ(logs_.Count(L"ConnectPsServer err, NS list empty"), 1u);
}

TEST_F(PsSocketTest, SendingWithoutASocketDropsThePacket) {
  PsSession::Instance().DestroySocket();
  L2R_HEADER head(ProtocolCommand::PsHeartBit);
  C2PS_HeartBit message(&head);
  // Zero is the result for a packet that went nowhere. The missing socket is logged and the
  // handler is not told.
  EXPECT_EQ(PsSession::Instance().C2PSPack(message), 0);
  EXPECT_EQ(logs_.Count(L"C2PSPack Error! m_pPsSock is NULL"), 1u);
}

TEST_F(PsSocketTest, LocalAddressIsTheLoopbackEnd) {
  PeerEnd peer = Connect();
  std::wstring address;
  uint16_t port = 0;
  ASSERT_TRUE(PsSession::Instance().socket()->GetLocalAddress(address, port));
  EXPECT_EQ(address, L"127.0.0.1");
  // The system picks the client's port, so only its being set can be checked.
  EXPECT_NE(port, 0);
}

}  // namespace

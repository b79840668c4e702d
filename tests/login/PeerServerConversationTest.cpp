// The controller's side of the conversation on a real connection: what each
// sender puts on the wire, keying, and the login that follows the key.

#include "ControllerFixture.h"

namespace {

// The first two bytes are the length, 0x0008, which counts itself; the next two are the command,
// 0x0100, and four body bytes follow. This packet goes out before a key exists, so it can be
// compared as it stands.
const std::vector<uint8_t> kPlainConnect = {0x00, 0x08, 0x01, 0x00, 0x00, 0x02, 0x00, 0x00};
const std::string kKeyText = "00112233445566FF";

class PeerServerConversationTest : public ControllerFixture {
 protected:
  // Connects the controller's session to the scripted server and takes the
  // plain C2PS_Connect off the wire.
  PeerEnd Connect() {
    // The session connects to the address the controller gives it, so the listener has to be in
    // the list before ConnectPsServer runs.
    controller().m_psServers = {{1, listener_.address()}};
    EXPECT_TRUE(PsSession::Instance().ConnectPsServer());
    PeerEnd peer = listener_.Accept();
    // Taking these eight bytes off here leaves the next ReadPacket at the start of a packet.
    EXPECT_EQ(peer.Read(kPlainConnect.size()), kPlainConnect);
    return peer;
  }

  // Reads one whole packet, unscrambling it once keyed.
  std::vector<uint8_t> ReadPacket(PeerEnd& peer) {
    // The head has to be unscrambled before its length can be read, and the body then goes on with
    // the same state, so the bytes are decoded in stream order. For the login the head is 00 11,
    // that is 17, and 15 more bytes are read.
    std::vector<uint8_t> head = peer.Read(2);
    // A short read gives an empty packet, which fails the caller's comparison instead of a length
    // being taken from bytes that did not come.
    if (head.size() != 2) return {};
    if (keyed_) StreamScrambler::Decode(fromClient_, head.data(), head.size());
    std::vector<uint8_t> body = peer.Read(PacketLength(head) - 2);
    if (keyed_) StreamScrambler::Decode(fromClient_, body.data(), body.size());
    return Concat({head, body});
  }

  // Sends the key and keeps a matching state for the client's stream.
  void SendKey(PeerEnd& peer) {
    PS2C_ConnectFields connect;
    connect.strStreamKey = kKeyText;
    // The key itself travels plain. A failed assertion in this helper returns from the helper
    // alone, so the test goes on with keyed_ still false.
    ASSERT_TRUE(peer.Write(ServerPacket(connect)));
    StreamKey key{};
    ASSERT_TRUE(ParseStreamKey(kKeyText, key));
    // The state starts fresh at the first byte the client sends after the key; the plain connect
    // before it does not count. Each client packet must then be read in turn, or the state falls
    // out of step.
    StreamScrambler::Initialise(fromClient_, key);
    keyed_ = true;
  }

  PeerListener listener_;
  StreamScramblerState fromClient_;
  bool keyed_ = false;
};

TEST_F(PeerServerConversationTest, KeyArrivesThenTheLoginGoesOutScrambled) {
  controller().m_uClientId = 1000;
  controller().StartTimeoutCheck();
  PeerEnd peer = Connect();
  // Set after the connection is up and before the key is sent, so a zero afterwards comes from the
  // key's arrival.
  controller().m_nPsWaitSeconds = 7;
  SendKey(peer);
  const std::vector<uint8_t> login = ReadPacket(peer);
  // Length 0x0011 is 17, the command is 0x0101, 00 06 is the length of the text "0.2.25", and the
  // last four bytes, 0x000003E8, are client id 1000 in network order.
  EXPECT_EQ(login, (std::vector<uint8_t>{0x00, 0x11, 0x01, 0x01, 0x01, 0x00, 0x06, 0x30, 0x2E, 0x32, 0x2E, 0x32, 0x35,
                                         0x00, 0x00, 0x03, 0xE8}));
  EXPECT_EQ(controller().m_nPsWaitSeconds, 0) << "the key counts as progress";
  EXPECT_TRUE(PsSession::Instance().scrambling());
}

TEST_F(PeerServerConversationTest, SendersFillTheirMessages) {
  PeerEnd peer = Connect();
  SendKey(peer);
  ReadPacket(peer);  // the login

  ProtoValue query;
  query[L"strSha1"] = L"da39a3ee";
  query[L"strExpectedNum"] = 70000;
  controller().C2PSSearchSource(query);
  C2PS_SearchSourceFields search;
  ASSERT_TRUE(DecodePacket(ReadPacket(peer), search));
  EXPECT_EQ(search.strSha1, "da39a3ee");
  EXPECT_EQ(search.strExpectedNum, 4464) << "the low 16 bits of 70000";
  EXPECT_NE(search.ui32Seq, 0u);

  ProtoValue files(arrayValue);
  ProtoValue file;
  // The two Chinese characters check that wide text goes out as UTF-8, three bytes for each of
  // them.
  file[L"strUrl"] = L"http://cdn.example/游戏.pak";
  file[L"strSha1"] = L"ff00";
  file[L"strFileSize"] = L"1048576";
  files.append(file);
  controller().C2PSShareFile(files);
  C2PS_ShareFileFields share;
  ASSERT_TRUE(DecodePacket(ReadPacket(peer), share));
  ASSERT_EQ(share.files.size(), 1u);
  EXPECT_EQ(share.files[0].strUrl, "http://cdn.example/\xE6\xB8\xB8\xE6\x88\x8F.pak");
  EXPECT_EQ(share.files[0].strSha1, "ff00");
  EXPECT_EQ(share.files[0].strFileSize, "1048576");
  // Two requests in a row must carry different sequence numbers, though neither value is fixed
  // here.
  EXPECT_NE(share.ui32Seq, search.ui32Seq);

  // An empty list and a value that is no list both still produce a packet, with a file count of
  // zero, so each pass has one to read.
  for (const ProtoValue& nothing : {ProtoValue(arrayValue), ProtoValue(L"not a list")}) {
    controller().C2PSShareFile(nothing);
    C2PS_ShareFileFields empty;
    ASSERT_TRUE(DecodePacket(ReadPacket(peer), empty));
    EXPECT_EQ(empty.ui16FileCount, 0u);
  }

  controller().C2PSConnectBackRequest(4242);
  C2PS_ConnectBackRequestFields back;
  ASSERT_TRUE(DecodePacket(ReadPacket(peer), back));
  EXPECT_EQ(back.ui32ClientId, 4242u);

  controller().C2PSNatCheckResult(3);
  C2PS_NatCheckResultFields nat;
  ASSERT_TRUE(DecodePacket(ReadPacket(peer), nat));
  EXPECT_EQ(nat.ui8NatType, 3);

  controller().C2PSHeartBit();
  // A heartbit has no body: the length 4 covers just the length and the command 0x0102.
  EXPECT_EQ(ReadPacket(peer), (std::vector<uint8_t>{0x00, 0x04, 0x01, 0x02}));
}

TEST_F(PeerServerConversationTest, AcceptedLoginSendsTheUserInfo) {
  controller().m_uUserInfo = 0x0A0B0C0D;
  PeerEnd peer = Connect();
  SendKey(peer);
  ReadPacket(peer);  // the login
  // The server's answer, scrambled with its own state from the same key.
  StreamKey key{};
  ASSERT_TRUE(ParseStreamKey(kKeyText, key));
  StreamScramblerState toClient;
  // The two directions are scrambled separately. fromClient_ has already moved past the login,
  // while the server's stream is still at its start and needs a state of its own.
  StreamScrambler::Initialise(toClient, key);
  PS2C_LoginFields accepted;
  // The list must hold a server, since an accepted login without a usable UDP list is treated as
  // failed.
  accepted.strUdpServers = R"(["127.0.0.1:9100"])";
  accepted.strNatServers = "[]";
  std::vector<uint8_t> answer = ServerPacket(accepted);
  StreamScrambler::Encode(toClient, answer.data(), answer.size());
  ASSERT_TRUE(peer.Write(answer));
  ASSERT_TRUE(PumpUntil([&] { return controller().IsPsConnected(); }));

  C2PS_UserInfoFields info;
  ASSERT_TRUE(DecodePacket(ReadPacket(peer), info));
  EXPECT_EQ(info.ui32UserInfo, 0x0A0B0C0Du);
}

TEST_F(PeerServerConversationTest, RefusedLoginClosesTheConnectionWithoutALoss) {
  PeerEnd peer = Connect();
  SendKey(peer);
  ReadPacket(peer);
  StreamKey key{};
  ASSERT_TRUE(ParseStreamKey(kKeyText, key));
  StreamScramblerState toClient;
  StreamScrambler::Initialise(toClient, key);
  PS2C_LoginFields refused;
  // A code other than zero refuses the login. The message text is left empty, which is why the
  // event's value is null below.
  refused.ui16Code = 9;
  std::vector<uint8_t> answer = ServerPacket(refused);
  StreamScrambler::Encode(toClient, answer.data(), answer.size());
  ASSERT_TRUE(peer.Write(answer));
  ASSERT_TRUE(peer.WaitClosed());
  EXPECT_FALSE(PsSession::Instance().sendState()) << "the keys go with the connection";
  const auto results = Events(DAEVT_LOGIN_RESULT);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].a, 3u);
  EXPECT_EQ(results[0].b, 9);
  EXPECT_TRUE(results[0].value.is_null());
  // The controller closed this connection itself, so the host gets the login result and no
  // disconnect event.
  EXPECT_EQ(Events(DAEVT_PS_DISCONNECTED).size(), 0u);
}

TEST_F(PeerServerConversationTest, ServerClosingTheLinkPostsTheLoss) {
  // Set by hand, as no login has run, so that the loss has something to clear.
  controller().m_bPsLoggedIn = true;
  { PeerEnd peer = Connect(); }
  // The peer's end closed when the block above ended; the controller notices that when the loop
  // runs.
  ASSERT_TRUE(PumpUntil([&] { return Events(DAEVT_PS_DISCONNECTED).size() == 1; }));
  EXPECT_EQ(controller().m_nLoginState, 1);
  EXPECT_FALSE(controller().IsPsConnected());
  // The text stops at the colon because the listener's port differs between runs.
  EXPECT_EQ(logs_.Count(L"TCP服务器断开连接 127.0.0.1:"), 1u);
}

}  // namespace

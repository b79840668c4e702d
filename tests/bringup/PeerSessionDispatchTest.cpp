// The P2P session without a worker: which handler each worker event and each
// peer packet reaches, and the rule that drops a peer after a bad packet.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Protocol/RXPeerSession.h"
#include "platform/lumen/Logger.h"

namespace {

using PeerEvent = IRXPeerSessionHandler::PeerEvent;

// Records every call as "name peerId" (plus what the test needs of the message).
class RecordingHandler final : public IRXPeerSessionHandler {
 public:
  // The array is indexed with the event's numeric value, so the names have to stand in the order
  // of the enumerators, and a fourth event would need a fourth name here.
  void OnPeerEvent(PeerEvent event, unsigned int peerId) override {
    const char* names[] = {"connect", "accepted", "closed"};
    Add(names[static_cast<int>(event)], peerId);
  }
  void PS2C_UDP_Connect() override { Add("udp-connect", 0); }
  void PS2C_UDP_LostConnect() override { Add("udp-lost", 0); }
  void OnNatType(int natType) override { Add("nat", static_cast<unsigned>(natType)); }
  void P2L_P2PHello(P2L_P2P_Recv_Hello* m, unsigned int id) override { Add("hello " + m->strClientDefVer, id); }
  void P2L_P2PHelloReply(P2L_P2P_Recv_HelloReply* m, unsigned int id) override {
    Add("hello-reply " + std::to_string(m->ui8Status), id);
  }
  void P2L_P2PRequestFile(P2L_P2P_Recv_RequestFile* m, unsigned int id) override {
    Add("request " + m->strKeyword + " " + std::to_string(m->ui64Offset) + " " + std::to_string(m->ui32Len), id);
  }
  void P2L_P2PRequestFileReply(P2L_P2P_Recv_RequestFileReply* m, unsigned int id) override {
    Add("request-reply " + m->strKeyword + " " + std::to_string(m->ui16Code) + " [" + m->strMsg + "]", id);
  }
  void P2L_P2PSendPartFile(P2L_P2P_Recv_SendPartFile* m, unsigned int id) override {
    Add("part " + std::to_string(m->ui64Offset) + " " + m->strPartData, id);
  }
  void P2L_P2PSendPartFileReply(P2L_P2P_Recv_SendPartFileReply* m, unsigned int id) override {
    Add("part-reply " + std::to_string(m->ui16Code), id);
  }
  void P2L_P2PCancelPartFile(P2L_P2P_Recv_CancelPartFile* m, unsigned int id) override {
    Add("cancel " + m->strKeyword, id);
  }

  std::vector<std::string> calls;

 private:
  // The id always comes last after one space, so an event without a peer still ends in 0, as in
  // "udp-connect 0".
  void Add(const std::string& what, unsigned peerId) { calls.push_back(what + " " + std::to_string(peerId)); }
};

// Collects log texts for as long as it lives. The sink list is given its address, so it has to
// stay in place until the destructor takes it out again. Being a fixture member, it starts empty
// for each test.
class LogTexts final : public ILogSink {
 public:
  LogTexts() { AddLogSink(this); }
  ~LogTexts() override { RemoveLogSink(this); }
  void Write(const LogEntry& entry) override { texts.push_back(entry.text); }
  // Compares the whole text, not a part of it: the trailing space in "CRXPeerSession::RemovePeer 9
  // " has to be there for a match.
  bool Has(const std::wstring& text) const {
    for (const auto& t : texts)
      if (t == text) return true;
    return false;
  }
  std::vector<std::wstring> texts;
};

class PeerSessionDispatchTest : public testing::Test {
 protected:
  void SetUp() override { session().SetHandler(&handler_); }
  // The session is a singleton that outlives the fixture, while handler_ is destroyed with it;
  // without this reset the session would keep a pointer to a dead handler.
  void TearDown() override { session().SetHandler(nullptr); }
  static CRXPeerSession& session() { return CRXPeerSession::Instance(); }

  // The packet body as the worker delivers it: the whole packet minus its length field.
  template <class Fields>
  static std::vector<uint8_t> Body(const Fields& fields) {
    // BuildMessage puts a two-byte length in front. Dropping it leaves the command as the first
    // two bytes, which is where DispatchPacket expects it.
    std::vector<uint8_t> packet = BuildMessage(fields);
    return std::vector<uint8_t>(packet.begin() + 2, packet.end());
  }
  // Passes on the session's verdict: true means the peer stays, false that the packet was bad and
  // the peer was dropped.
  bool Dispatch(const std::vector<uint8_t>& body, unsigned peerId = 77) {
    return session().DispatchPacket(body.data(), body.size(), peerId);
  }

  RecordingHandler handler_;
  LogTexts logs_;
};

TEST_F(PeerSessionDispatchTest, EachPeerMessageReachesItsHandlerWithTheSenderId) {
  L2P_P2P_RequestFileFields request;
  request.strKeyword = "abc";
  // 2 to the power of 40 is 1099511627776, which does not fit in 32 bits, so an offset cut short
  // on the way would show in the recorded call.
  request.ui64Offset = 1ull << 40;
  request.ui32Len = 4096;
  L2P_P2P_RequestFileReplyFields requestReply;
  requestReply.strKeyword = "abc";
  requestReply.ui16Code = 7;
  requestReply.strMsg = "busy";
  L2P_P2P_SendPartFileFields part;
  part.ui64Offset = 32768;
  part.strPartData = "data";
  L2P_P2P_SendPartFileReplyFields partReply;
  partReply.ui16Code = 3;
  L2P_P2P_CancelPartFileFields cancel;
  cancel.strKeyword = "abc";
  L2P_P2P_HelloReplyFields helloReply;
  helloReply.ui8Status = 2;

  const struct {
    std::vector<uint8_t> body;
    std::string call;
  } cases[] = {
      {Body(L2P_P2P_HelloFields{}), "hello 0.2.25 77"},
      {Body(helloReply), "hello-reply 2 77"},
      {Body(request), "request abc 1099511627776 4096 77"},
      {Body(requestReply), "request-reply abc 7 [busy] 77"},
      {Body(part), "part 32768 data 77"},
      {Body(partReply), "part-reply 3 77"},
      {Body(cancel), "cancel abc 77"},
  };
  for (const auto& c : cases) {
    handler_.calls.clear();
    EXPECT_TRUE(Dispatch(c.body));
    // Comparing the whole list also proves that no second handler ran and that no "closed"
    // followed.
    EXPECT_EQ(handler_.calls, std::vector<std::string>{c.call});
  }
  // The log is not cleared between the cases, so this looks through the lines of all seven
  // packets.
  EXPECT_TRUE(logs_.Has(L"P2LPack<<< command:0x405 peerid:77"));
}

// Both commands count as good packets: the result is true and no handler hears of them, so
// receiving one neither drops the peer nor reaches the controller.
TEST_F(PeerSessionDispatchTest, KeepAliveAndTheIgnoredCommandOnlyLog) {
  EXPECT_TRUE(Dispatch(Body(NoFields<ProtocolCommand::P2PAlive>{}), 12));
  EXPECT_TRUE(Dispatch(Body(NoFields<ProtocolCommand::P2PIgnored>{}), 12));
  EXPECT_TRUE(handler_.calls.empty());
  EXPECT_TRUE(logs_.Has(L"recv alive 12"));
}

TEST_F(PeerSessionDispatchTest, UnknownCommandsDropThePeer) {
  const std::vector<std::vector<uint8_t>> bodies = {
      Body(NoFields<0x0404>{}),                    // between the known ones
      Body(NoFields<ProtocolCommand::PsLogin>{}),  // a peer-server command
      Body(NoFields<ProtocolCommand::UdpPing>{}),  // a raw UDP control command
      {0x04},                                      // too short for a command
  };
  for (const auto& body : bodies) {
    handler_.calls.clear();
    // The texts go too, since otherwise the lines logged for the first body would satisfy the
    // checks for all later ones.
    logs_.texts.clear();
    EXPECT_FALSE(Dispatch(body, 9));
    // The handler is told of the drop exactly once, even though no worker runs here and there is
    // no connection to close.
    EXPECT_EQ(handler_.calls, std::vector<std::string>{"closed 9"});
    EXPECT_TRUE(logs_.Has(L"Unknown Command!"));
    EXPECT_TRUE(logs_.Has(L"CRXPeerSession::RemovePeer 9 "));
  }
}

// Pins the order for a message that ends too early: its handler runs first, with the fields that
// could not be read left at 0 or empty, and only then comes the close. Handlers therefore have to
// cope with incomplete messages.
TEST_F(PeerSessionDispatchTest, TruncatedMessageReachesItsHandlerThenThePeerIsDropped) {
  L2P_P2P_RequestFileReplyFields reply;
  reply.strKeyword = "abc";
  reply.ui16Code = 7;
  reply.strMsg = "busy";
  std::vector<uint8_t> body = Body(reply);
  // Eight bytes stay: 2 of command, 2 of string length, 3 for "abc" and 1 of the two-byte code.
  // The keyword survives, the code reads as 0 instead of 7 and the text is empty.
  body.resize(2 + 2 + 3 + 1);  // command, keyword, half of the code
  EXPECT_FALSE(Dispatch(body, 5));
  EXPECT_EQ(handler_.calls, (std::vector<std::string>{"request-reply abc 0 [] 5", "closed 5"}));
}

TEST_F(PeerSessionDispatchTest, WorkerEventsReachTheirHandlers) {
  // The payload holds its own buffer, with the length kept beside it, so the body is copied in
  // below.
  auto packet = std::make_shared<utp_callback_data>();
  const std::vector<uint8_t> body = Body(L2P_P2P_CancelPartFileFields{"k"});
  packet->data = std::make_unique<uint8_t[]>(body.size());
  std::copy(body.begin(), body.end(), packet->data.get());
  packet->length = static_cast<uint32_t>(body.size());

  // The first number is the peer id for peer events but the NAT type for EVT_NAT_TYPE. A packet
  // event without a payload is ignored rather than treated as a bad packet, so it closes nothing;
  // types 6 and 99 call no handler either.
  const struct {
    unsigned value;
    int type;
    utp_callback_data_ref payload;
    std::vector<std::string> calls;
  } cases[] = {
      {41, EVT_PEER_CONNECTING, nullptr, {"connect 41"}},
      {42, EVT_PEER_ACCEPTED, nullptr, {"accepted 42"}},
      {43, EVT_PEER_CLOSED, nullptr, {"closed 43"}},
      {0, EVT_SERVER_CONNECTED, nullptr, {"udp-connect 0"}},
      {0, EVT_SERVER_LOST, nullptr, {"udp-lost 0"}},
      {44, EVT_PEER_PACKET, packet, {"cancel k 44"}},
      {45, EVT_PEER_PACKET, nullptr, {}},
      {6, 6, nullptr, {}},
      {3, EVT_NAT_TYPE, nullptr, {"nat 3"}},
      {1, 99, nullptr, {}},
  };
  for (const auto& c : cases) {
    handler_.calls.clear();
    // The call is static and finds the handler through the singleton, where SetUp put it. The cast
    // lets the table hold plain numbers such as 99.
    CRXPeerSession::OnWorkerEvent(c.value, static_cast<eEventType>(c.type), c.payload);
    EXPECT_EQ(handler_.calls, c.calls) << "type " << c.type;
  }
  EXPECT_TRUE(logs_.Has(L"检测NAT类型为：3 说明： 0:unknown 1:faild 2:Symmetric 3:Cone 4:dynamic"));
}

TEST_F(PeerSessionDispatchTest, WithoutWorkerEveryOperationFailsAtOnce) {
  // Everything below depends on this: a worker left running by an earlier test in the process
  // would change the results.
  ASSERT_EQ(session().worker(), nullptr);
  EXPECT_FALSE(session().AddPeer(3, "127.0.0.1", "4000"));
  EXPECT_FALSE(session().RemovePeer(3));
  EXPECT_FALSE(session().AddDeliverPeer(3, "127.0.0.1", "4000"));
  L2R_HEADER head(ProtocolCommand::P2PHello);
  L2P_P2P_Hello hello(&head);
  EXPECT_EQ(session().SendPacket(hello, 3), -1);
  // A packet that cannot be sent leaves no "L2PPack" line, whereas AddPeer logs its call even when
  // it fails, as the next check shows.
  EXPECT_FALSE(logs_.Has(L"L2PPack>>> command:0x401 peerid:3"));
  EXPECT_TRUE(logs_.Has(L"CRXPeerSession::AddPeer 3 "));
  session().StopWorker();  // nothing to stop
}

}  // namespace

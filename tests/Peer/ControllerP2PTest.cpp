// The controller's P2P receivers and senders with the real peer queues
// behind them and the upload statistic rule on the test clock. No network: a download peer is queued by hand and its
// messages are handed to the receivers as the P2P session's dispatch hands them.

#include <gtest/gtest.h>

#include "DAMain.h"
#include "FileIOTestSupport.h"
#include "LoginTestSupport.h"
#include "Peer/RXDownloadPeer.h"
#include "Peer/RXDownloadPeerQueue.h"
#include "Peer/RXUploadPeerQueue.h"
#include "Protocol/Crc32.h"
#include "Protocol/RXPeerSession.h"
#include "platform/fulcrum/Statistic.h"
#include "platform/win/Clock.h"
#include "platform/win/ThreadTimer.h"

namespace {

using fileio_test::Pattern;
using fileio_test::ReadAll;
using fileio_test::Wide;

constexpr unsigned int kPeerId = 4242;

// Hands a message to a controller receiver as the P2P session's dispatch does.
template <class Fields>
void Deliver(const Fields& fields, void (CDAMain::*receiver)(R2L_Message<Fields>*, unsigned int), unsigned int peerId) {
  // The parser is handed the built message from its third byte on, so the first two bytes never
  // reach it. The body must then be read before the receiver runs. If reading fails, the assertion
  // returns from this helper alone and the receiver isn't called, while the test goes on with its
  // next line.
  const std::vector<uint8_t> bytes = BuildMessage(fields);
  R2L_HEADER header;
  header.parse(bytes.data() + 2, bytes.size() - 2);
  R2L_Message<Fields> message(&header);
  ASSERT_TRUE(message.read());
  (CDAMain::Instance().*receiver)(&message, peerId);
}

// The CRC is computed over `data` and then XORed with `crcFlip`: 0 leaves it correct, and a mask
// with one bit set makes it wrong by exactly that bit while the offset and the data stay valid.
L2P_P2P_SendPartFileFields Piece(uint64_t offset, const std::string& data, bool last, uint32_t crcFlip = 0) {
  L2P_P2P_SendPartFileFields piece;
  piece.ui8LastPart = last ? 1 : 0;
  piece.ui64Offset = offset;
  piece.strPartData = data;
  piece.ui32PartCrc = Crc32(data.data(), data.size()) ^ crcFlip;
  return piece;
}

class ControllerP2PTest : public testing::Test {
 protected:
  void SetUp() override {
    TestClock::Freeze(11'000'000'000);
    CDAMain& c = controller();
    c.DoInit();
    // With both timers gone, ticks come only from a test that calls TimerProc itself, so the tick
    // counts below are exact.
    KillTimer(nullptr, c.m_uSecondTimer);
    KillTimer(nullptr, c.m_uTenthTimer);
    // The controller is one instance shared by all tests. A tick left by an earlier test could
    // hold back the first upload statistic of a later one.
    c.m_uUploadStatisticTick = 0;
    c.m_nMaxUploads = 2;
    c.AddListener(&events_);
  }
  void TearDown() override {
    // The recorder leaves before DoUnInit, so nothing raised during shutdown is recorded in it.
    controller().RemoveListener(&events_);
    controller().DoUnInit();
    EXPECT_EQ(CRXUploadPeerQueue::Instance().Size(), 0u);
    TestClock::Release();
  }
  static CDAMain& controller() { return CDAMain::Instance(); }

  std::vector<RecordedEvent> Events(unsigned long id) const {
    // The result is a copy taken at the moment of the call; a test that delivers more messages has
    // to ask again.
    std::vector<RecordedEvent> found;
    for (const RecordedEvent& e : events_.events)
      if (e.id == id) found.push_back(e);
    return found;
  }

  // A download peer in the queue, working on `block`, its connection up.
  // The controller cannot connect without the UDP side, so the test queues it.
  std::unique_ptr<CRXDownloadPeer> QueuedPeer(Requested_Block_Struct& block) {
    // The order matters: the block is given to the peer first, then the peer is queued, and only
    // then is the connect event raised, because that event reaches the peer through the queue. The
    // queue gets a plain pointer while the test keeps ownership, so each test calls
    // CancelPartFile, which takes the peer off the queue, before the peer is destroyed. `block`
    // must outlive the transfer too, since progress is written into it.
    auto peer = std::make_unique<CRXDownloadPeer>(kPeerId, L"127.0.0.1", 9000, false, Wide(target_), 0);
    peer->SetFileHash(L"f");
    EXPECT_FALSE(peer->DownloadPartFile(&block));  // the connection is refused, the file is open
    EXPECT_TRUE(CRXDownloadPeerQueue::Instance().AddPeer(peer.get()));
    controller().DAEventProcess(DAEVT_UDP_PEER_CONNECT, kPeerId, 0, ProtoValue::null);
    return peer;
  }

  ScopedTempDir dir_;
  // Declared after `dir_` because its initializer writes through it; members are initialized in
  // declaration order.
  std::filesystem::path target_ = dir_.Write("target.bin", Pattern(8192, 1));
  EventRecorder events_;
  LogCapture logs_;
};

TEST_F(ControllerP2PTest, RepliesAndPiecesReachTheQueuedDownloadPeer) {
  // The end is inclusive: 1024 + 3000 - 1 = 4023, which makes a block of 3000 bytes.
  Requested_Block_Struct block{1024, 1024 + 3000 - 1, 0};
  auto peer = QueuedPeer(block);
  ASSERT_EQ(Events(DAEVT_PEER_CONNECTED).size(), 1u);  // the queue, registered by DoInit, heard event 13
  EXPECT_TRUE(peer->IsPeerConnected());

  L2P_P2P_HelloReplyFields hello;
  Deliver(hello, &CDAMain::P2L_P2PHelloReply, kPeerId);
  EXPECT_TRUE(peer->IsReady());
  L2P_P2P_RequestFileReplyFields accepted;
  Deliver(accepted, &CDAMain::P2L_P2PRequestFileReply, kPeerId);
  // Accepting replies raise no state event, so the single one expected further down can only come
  // from the last piece.
  EXPECT_TRUE(Events(DAEVT_PEER_STATE).empty());

  const std::string data = Pattern(3000, 9);
  Deliver(Piece(1024, data.substr(0, 2000), false), &CDAMain::P2L_P2PSendPartFile, kPeerId);
  // A piece from another client does not reach this peer.
  Deliver(Piece(1024 + 2000, data.substr(2000), true), &CDAMain::P2L_P2PSendPartFile, kPeerId + 2);
  EXPECT_EQ(logs_.Count(L"P2L_P2PSendPartFile 4244 找不到对应peer"), 1u);
  // Still the 2000 bytes of the first piece: the one sent under id 4244 was dropped, and the block
  // goes on at 1024 + 2000 = 3024.
  EXPECT_EQ(block.transferred, 2000u);
  Deliver(Piece(1024 + 2000, data.substr(2000), true), &CDAMain::P2L_P2PSendPartFile, kPeerId);

  const auto states = Events(DAEVT_PEER_STATE);
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states[0].a, 0u);
  EXPECT_EQ(states[0].b, 0);
  // The event carries the peer's address as an integer, which lets the host tell which download
  // ended.
  EXPECT_EQ(states[0].value[L"peer"].uinteger64(), reinterpret_cast<uintptr_t>(peer.get()));
  EXPECT_EQ(ReadAll(target_).substr(1024, 3000), data);

  // While the peer is queued the controller keeps its connection.
  EXPECT_FALSE(controller().RemovePeer(kPeerId));
  EXPECT_EQ(logs_.Count(L"无法remove 该peer在下载队列中"), 1u);
  peer->CancelPartFile();
  EXPECT_EQ(CRXDownloadPeerQueue::Instance().Size(), 0u);
}

TEST_F(ControllerP2PTest, ABadPieceFromTheWireIsReportedAndNotWritten) {
  Requested_Block_Struct block{0, 4095, 0};
  auto peer = QueuedPeer(block);
  const std::string before = ReadAll(target_);
  // The piece fits the block exactly (bytes 0 to 4095, 4096 in all), so the flipped top CRC bit is
  // the only reason to refuse it.
  Deliver(Piece(0, Pattern(4096, 3), true, 0x80000000u), &CDAMain::P2L_P2PSendPartFile, kPeerId);
  const auto states = Events(DAEVT_PEER_STATE);
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states[0].a, 3u);
  EXPECT_EQ(states[0].b, 109);
  EXPECT_EQ(ReadAll(target_), before);
  peer->CancelPartFile();
}

TEST_F(ControllerP2PTest, RefusalsFromTheWireArePassedToThePeer) {
  Requested_Block_Struct block{0, 4095, 0};
  auto peer = QueuedPeer(block);
  L2P_P2P_HelloReplyFields busy;
  busy.ui8Status = 6;
  Deliver(busy, &CDAMain::P2L_P2PHelloReply, kPeerId);
  L2P_P2P_RequestFileReplyFields refused;
  refused.ui16Code = 404;
  Deliver(refused, &CDAMain::P2L_P2PRequestFileReply, kPeerId);
  const auto states = Events(DAEVT_PEER_STATE);
  // One event per refusal: the first leaves the peer in the queue, so the second still finds it.
  // The status or code from the wire arrives unchanged in `b`.
  ASSERT_EQ(states.size(), 2u);
  EXPECT_EQ(states[0].b, 6);
  EXPECT_EQ(states[1].b, 404);

  // Replies for a client without a download peer are only logged.
  Deliver(busy, &CDAMain::P2L_P2PHelloReply, 77);
  Deliver(refused, &CDAMain::P2L_P2PRequestFileReply, 77);
  EXPECT_EQ(logs_.Count(L"P2L_P2P_Hello 77 找不到对应peer"), 1u);
  EXPECT_EQ(logs_.Count(L"P2L_P2PRequestFileReply 77 找不到对应peer"), 1u);
  EXPECT_EQ(Events(DAEVT_PEER_STATE).size(), 2u);
  peer->CancelPartFile();
}

TEST_F(ControllerP2PTest, EveryHelloIsAnsweredWithAReadyHelloReply) {
  // A worker without a connection to the sender: the session logs what it
  // queues and the worker drops it.
  CRXPeerSession::Instance().Init(1000);
  L2P_P2P_HelloFields hello;
  hello.strClientDefVer = "9.9.9";
  hello.ui8Platform = 7;
  Deliver(hello, &CDAMain::P2L_P2PHello, 77);
  Deliver(hello, &CDAMain::P2L_P2PHello, 77);
  EXPECT_EQ(logs_.Count(L"L2PPack>>> command:0x402 peerid:77"), 2u);
  // The shorter text matches any queued message, so the same count of 2 shows that nothing but the
  // two replies went out.
  EXPECT_EQ(logs_.Count(L"L2PPack>>>"), 2u);
}

TEST_F(ControllerP2PTest, ARequestForAFileGoesToTheHostAsEvent19) {
  struct Case {
    std::string keyword;
    uint64_t offset;
    uint32_t length;
    std::wstring wide;
  };
  // The literal is split because a hex escape takes every hex digit that follows, and a, b and c
  // are hex digits. The three bytes are the UTF-8 form of U+6587. The offset 2^40 doesn't fit in
  // 32 bits, so a truncated one would show; the second case checks that an empty request is passed
  // on as well.
  for (const Case& c : {Case{"\xe6\x96\x87"
                             "abc",
                             1ull << 40, 65536, L"\u6587abc"},
                        Case{"", 0, 0, L""}}) {
    // Without this the second case would also find the event of the first, and the size check
    // would fail.
    events_.events.clear();
    L2P_P2P_RequestFileFields request;
    request.strKeyword = c.keyword;
    request.ui64Offset = c.offset;
    request.ui32Len = c.length;
    Deliver(request, &CDAMain::P2L_P2PRequestFile, 31);
    const auto found = Events(DAEVT_PEER_REQUEST_FILE);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].a, 31u);
    EXPECT_EQ(found[0].b, 0);
    EXPECT_EQ(found[0].value[L"strKeyword"].string(), c.wide);
    EXPECT_EQ(found[0].value[L"ui64Offset"].uinteger64(), c.offset);
    EXPECT_EQ(found[0].value[L"ui32Len"].uinteger64(), c.length);
  }
}

TEST_F(ControllerP2PTest, PartFileRepliesAreLoggedOnlyWhenTheyMatter) {
  ScopedTempDir dir;
  const std::wstring source = Wide(dir.Write("s.bin", Pattern(100, 2)));
  ASSERT_TRUE(CRXUploadPeerQueue::Instance().StartUploadFile(12, source, {0, 99, 0}));
  L2P_P2P_SendPartFileReplyFields reply;
  Deliver(reply, &CDAMain::P2L_P2PSendPartFileReply, 12);
  // This text begins both the error line and the line for an unknown peer, so a count of 0 rules
  // out either.
  EXPECT_EQ(logs_.Count(L"P2L_P2PSendPartFileReply"), 0u);
  reply.ui16Code = 5;
  Deliver(reply, &CDAMain::P2L_P2PSendPartFileReply, 12);
  EXPECT_EQ(logs_.Count(L"P2L_P2PSendPartFileReply error:5"), 1u);
  Deliver(reply, &CDAMain::P2L_P2PSendPartFileReply, 13);
  EXPECT_EQ(logs_.Count(L"P2L_P2PSendPartFileReply 13 找不到对应peer"), 1u);

  L2P_P2P_CancelPartFileFields cancel;
  cancel.strKeyword = "anything";
  Deliver(cancel, &CDAMain::P2L_P2PCancelPartFile, 12);
  // The cancel message leaves the upload in the queue; it goes only with the closed event below.
  EXPECT_EQ(CRXUploadPeerQueue::Instance().Size(), 1u);

  // The upload queue, registered by DoInit, drops the peer when its client goes.
  EXPECT_FALSE(controller().RemovePeer(12));
  EXPECT_EQ(logs_.Count(L"无法remove 该peer在上传队列中"), 1u);
  controller().DAEventProcess(DAEVT_UDP_PEER_CLOSED, 12, 0, ProtoValue::null);
  EXPECT_EQ(CRXUploadPeerQueue::Instance().Size(), 0u);
}

TEST_F(ControllerP2PTest, DoUnInitRemovesEveryUploadPeer) {
  ScopedTempDir dir;
  const std::wstring source = Wide(dir.Write("s.bin", Pattern(100, 2)));
  ASSERT_TRUE(CRXUploadPeerQueue::Instance().StartUploadFile(1, source, {0, 9, 0}));
  ASSERT_TRUE(CRXUploadPeerQueue::Instance().StartUploadFile(2, source, {0, 9, 0}));
  // TearDown calls DoUnInit again after this, so it has to tolerate a second call.
  controller().DoUnInit();
  EXPECT_EQ(CRXUploadPeerQueue::Instance().Size(), 0u);
}

TEST_F(ControllerP2PTest, EveryFourthTimerTickRunsTheDownloadWatchdog) {
  Requested_Block_Struct block{0, 4095, 0};
  auto peer = QueuedPeer(block);
  TestClock::AdvanceMs(20001);
  // The clock stands still during the loop, just past the 20 second limit, so only the number of
  // ticks decides: 8 ticks give 8 / 4 = 2 watchdog runs. Each reports 102, because the stalled
  // peer stays queued after the first report.
  for (int tick = 0; tick < 8; ++tick) CDAMain::TimerProc(nullptr, 0, 0, 0);
  const auto states = Events(DAEVT_PEER_STATE);
  ASSERT_EQ(states.size(), 2u);
  EXPECT_EQ(states[0].b, 102);
  peer->CancelPartFile();
}

TEST_F(ControllerP2PTest, UploadStatisticAtMostOncePerTenMinutes) {
  Statistic& stats = Statistic::Instance();
  stats.SetUploadHook({});
  // Taking a batch removes it from the queue, so repeating until one comes back empty makes the
  // counts below start at 0.
  while (!stats.TakeBatch(Statistic::Channel::Download).empty()) {
  }
  const uint8_t data[3] = {'a', 'b', 'c'};
  auto send = [&](bool last) { controller().L2P_P2PSendPartFile(data, 3, 0x352441C2u, 0, last, 5); };

  send(false);
  // Only a piece flagged last can add a record. The upload statistic is queued on the Download
  // channel, which is why that one is counted.
  EXPECT_EQ(stats.QueuedCount(Statistic::Channel::Download), 0u);
  send(true);
  EXPECT_EQ(stats.QueuedCount(Statistic::Channel::Download), 1u);
  TestClock::AdvanceMs(5 * 60000);
  send(true);
  EXPECT_EQ(stats.QueuedCount(Statistic::Channel::Download), 1u);
  // The ten minutes run from the last recorded statistic, not from the last attempt: 5 + 6 = 11
  // minutes have passed since the first record, but only 6 since the send that was held back. Had
  // that send restarted the wait, the count would stay at 1.
  TestClock::AdvanceMs(6 * 60000);  // 11 minutes after the first
  send(true);
  EXPECT_EQ(stats.QueuedCount(Statistic::Channel::Download), 2u);
  EXPECT_EQ(stats.TakeBatch(Statistic::Channel::Download), R"([{"stats_obj":3,"title":2},{"stats_obj":3,"title":2}])");
}

}  // namespace

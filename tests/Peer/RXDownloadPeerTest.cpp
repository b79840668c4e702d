// The P2P download peer driven as the queue and the controller's handlers
// drive it, against a real target file, on the test clock.

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>

#include "DAEvents.h"
#include "FileIOTestSupport.h"
#include "Peer/RXDownloadPeer.h"
#include "Peer/RXDownloadPeerQueue.h"
#include "PeerTestSupport.h"
#include "Protocol/Crc32.h"
#include "platform/win/Clock.h"

namespace {

using fileio_test::Pattern;
using fileio_test::ReadAll;
using fileio_test::Wide;
using peer_test::FakeController;

constexpr unsigned int kPeerId = 42;
constexpr size_t kFileSize = 16384;

uint32_t CrcOf(const std::string& bytes) {
  return Crc32(bytes.data(), bytes.size());
}

// Drives one peer by calling its handlers directly, so a test decides the order of events. Only
// the watchdog and lost connection tests go through the queue.
class DownloadPeerTest : public testing::Test {
 protected:
  void SetUp() override {
    TestClock::Freeze(7'000'000'000);
    // The old contents and the other client's bytes come from different patterns, so comparing the
    // target with each of them shows which ranges were written.
    original_ = Pattern(kFileSize, 1);
    target_ = dir_.Write("target.bin", original_);
    source_ = Pattern(kFileSize, 2);  // what the other client holds
    peer_ = std::make_unique<CRXDownloadPeer>(kPeerId, L"10.0.0.7", 6881, false, Wide(target_), 5);
    peer_->SetFileHash(L"hash-of-file");
  }
  void TearDown() override {
    // Destroyed here rather than with the fixture, so that the check below sees whether the peer
    // left the shared queue.
    peer_.reset();
    EXPECT_EQ(CRXDownloadPeerQueue::Instance().Size(), 0u);
    TestClock::Release();
  }

  // Starts `block` and brings the conversation to where pieces flow.
  void StartReceiving(Requested_Block_Struct& block) {
    // The order is that of a real conversation: starting the block asks for a connection, the
    // connect sends the Hello, the ready code 0 sends the file request, and the reply code 0 lets
    // pieces in. A failed ASSERT here leaves only this helper, not the test that called it.
    ASSERT_TRUE(peer_->DownloadPartFile(&block));
    peer_->OnPeerConnect();
    peer_->OnPeerReady(0);
    peer_->OnRequestFileReply(0);
  }

  // The other client's bytes for [offset, offset + length).
  std::string Source(uint64_t offset, size_t length) const { return source_.substr(offset, length); }
  // Sends a piece whose checksum matches its bytes, so that it can be refused only for its
  // position, its size or the state of the block.
  void SendGood(uint64_t offset, size_t length, bool last) {
    const std::string bytes = Source(offset, length);
    peer_->OnPartFileData(offset, bytes, CrcOf(bytes), last);
  }

  // Reads the file anew on each call, so it shows what has reached it so far, also while the peer
  // is still working.
  std::string Target() const { return ReadAll(target_); }

  ScopedTempDir dir_;
  std::filesystem::path target_;
  std::string original_, source_;
  FakeController controller_;
  // Declared last so that it is destroyed before the controller it calls and the folder that holds
  // its target.
  std::unique_ptr<CRXDownloadPeer> peer_;
};

TEST_F(DownloadPeerTest, ConversationConnectsGreetsRequestsAndWritesTheBlock) {
  // The end of a block is inclusive: 4096 to 14095 is 10000 bytes, the length the request below
  // has to carry.
  Requested_Block_Struct block{4096, 4096 + 10000 - 1, 0};
  ASSERT_TRUE(peer_->DownloadPartFile(&block));
  ASSERT_EQ(controller_.connects.size(), 1u);
  EXPECT_EQ(controller_.connects[0].peerId, kPeerId);
  EXPECT_EQ(controller_.connects[0].address, L"10.0.0.7");
  EXPECT_EQ(controller_.connects[0].port, 6881);
  // The opposite of the flag the peer was constructed with: false there asks for connectBack here.
  // The /dev/full test covers the other direction.
  EXPECT_TRUE(controller_.connects[0].connectBack);
  EXPECT_EQ(CRXDownloadPeerQueue::Instance().FindPeerById(kPeerId), peer_.get());
  // Asking for a connection is not enough for a Hello; that waits until the connection is
  // reported.
  EXPECT_TRUE(controller_.hellos.empty());

  peer_->OnPeerConnect();
  ASSERT_EQ(controller_.hellos.size(), 1u);
  EXPECT_EQ(controller_.hellos[0].value[L"strClientDefVer"].string(), L"0.2.25");
  EXPECT_EQ(controller_.hellos[0].value[L"ui8Platform"].integer(), 1);
  ASSERT_EQ(controller_.Codes(DAEVT_PEER_CONNECTED), (std::vector<std::pair<unsigned, long>>{{3, 0}}));
  const ProtoValue& value = controller_.events[0].value;
  EXPECT_EQ(value[L"peer"].uinteger64(), reinterpret_cast<uintptr_t>(peer_.get()));
  EXPECT_EQ(value[L"full_name"].string(), Wide(target_));
  // The connection alone does not send the file request either; it waits for the other side's
  // ready code.
  EXPECT_TRUE(controller_.requests.empty());

  peer_->OnPeerReady(0);
  ASSERT_EQ(controller_.requests.size(), 1u);
  EXPECT_EQ(controller_.requests[0].peerId, kPeerId);
  EXPECT_EQ(controller_.requests[0].value[L"strKeyword"].string(), L"hash-of-file");
  EXPECT_EQ(controller_.requests[0].value[L"ui64Offset"].uinteger64(), 4096u);
  EXPECT_EQ(controller_.requests[0].value[L"ui32Len"].uinteger(), 10000u);

  peer_->OnRequestFileReply(0);
  SendGood(4096, 8192, false);
  EXPECT_EQ(block.transferred, 8192u);
  EXPECT_TRUE(peer_->IsWorking());
  // The remaining 1808 bytes, from 12288 to 14095, flagged as the last piece.
  SendGood(4096 + 8192, 10000 - 8192, true);

  // The first piece raised no event; only the end of the block does, with (0, 0).
  EXPECT_EQ(controller_.Codes(DAEVT_PEER_STATE), (std::vector<std::pair<unsigned, long>>{{0, 0}}));
  EXPECT_EQ(block.transferred, 10000u);
  // The end stays where it was because the sender delivered the full range.
  EXPECT_EQ(block.end, 4096u + 10000 - 1);
  EXPECT_FALSE(peer_->IsWorking());
  const std::string after = Target();
  EXPECT_EQ(after.substr(0, 4096), original_.substr(0, 4096));
  EXPECT_EQ(after.substr(4096, 10000), Source(4096, 10000));
  // 4096 + 10000 = 14096 is the first byte after the block, so nothing was written on either side
  // of it.
  EXPECT_EQ(after.substr(14096), original_.substr(14096));

  // The next block goes out on the same connection, without a new Hello.
  Requested_Block_Struct next{0, 4095, 0};
  ASSERT_TRUE(peer_->DownloadPartFile(&next));
  EXPECT_EQ(controller_.connects.size(), 1u);
  EXPECT_EQ(controller_.hellos.size(), 1u);
  ASSERT_EQ(controller_.requests.size(), 2u);
  EXPECT_EQ(controller_.requests[1].value[L"ui64Offset"].uinteger64(), 0u);
  EXPECT_EQ(controller_.requests[1].value[L"ui32Len"].uinteger(), 4096u);

  // Cancelling gives up the connection as well as the block: the controller is told to drop the
  // peer, the queue lets it go, and it is no longer ready.
  peer_->CancelPartFile();
  EXPECT_EQ(controller_.removed, std::vector<unsigned>{kPeerId});
  EXPECT_EQ(CRXDownloadPeerQueue::Instance().Size(), 0u);
  EXPECT_FALSE(peer_->IsReady());
  EXPECT_FALSE(peer_->IsWorking());
}

// A bad piece ends the block with its code and writes nothing: the target
// keeps what earlier pieces wrote and its old bytes everywhere else.
struct BadPiece {
  const char* name;
  int64_t offsetShift;  // from where the block stands
  size_t length;
  bool corruptCrc;
  // Reported as the second number of the state event; the first is 3 in each of these cases.
  long code;
};

// Takes the running conversation from the fixture and the piece to send from the table.
class BadPieceTest : public DownloadPeerTest, public testing::WithParamInterface<BadPiece> {};

TEST_P(BadPieceTest, EndsTheBlockWithItsCodeAndLeavesTheFileIntact) {
  const BadPiece& c = GetParam();
  Requested_Block_Struct block{2048, 2048 + 4096 - 1, 0};
  StartReceiving(block);
  // The block now stands at 2048 + 1024 = 3072, the only offset at which the next piece is
  // accepted.
  SendGood(2048, 1024, false);  // one good piece first
  ASSERT_EQ(block.transferred, 1024u);

  // A shift of 1 gives 3073 and a shift of -1 gives 3071; both miss 3072 by a single byte.
  const uint64_t offset = static_cast<uint64_t>(2048 + 1024 + c.offsetShift);
  std::string bytes = Source(offset, c.length);
  // Flipping one bit is enough to make the checksum differ from that of the bytes sent.
  const uint32_t crc = CrcOf(bytes) ^ (c.corruptCrc ? 1u : 0u);
  peer_->OnPartFileData(offset, bytes, crc, false);

  EXPECT_EQ(controller_.Codes(DAEVT_PEER_STATE), (std::vector<std::pair<unsigned, long>>{{3, c.code}}));
  // The refused piece is not counted, so the block still tells how much of it is good.
  EXPECT_EQ(block.transferred, 1024u);
  EXPECT_FALSE(peer_->IsWorking());
  std::string expected = original_;
  // Only the first good piece differs from the old file.
  expected.replace(2048, 1024, Source(2048, 1024));
  EXPECT_EQ(Target(), expected);

  // Later pieces of the ended block are not written either.
  SendGood(2048 + 1024, 1024, true);
  // That piece had the right offset and checksum, so it was dropped only because the block had
  // already ended.
  EXPECT_EQ(Target(), expected);
  peer_->CancelPartFile();
}

// The block ends at 6143, which leaves 3072 bytes from 3072 on; a piece of 3073 is thus the
// smallest that runs over. The last case shows that the checksum is tested even when a piece
// carries no bytes.
INSTANTIATE_TEST_SUITE_P(Pieces, BadPieceTest,
                         testing::Values(BadPiece{"OneByteBeyondWhereTheBlockStands", 1, 512, false, 107},
                                         BadPiece{"OneByteBehind", -1, 512, false, 107},
                                         BadPiece{"OneByteBeyondTheBlockEnd", 0, 3072 + 1, false, 108},
                                         BadPiece{"WrongCrc", 0, 512, true, 109},
                                         BadPiece{"WrongCrcOfAnEmptyPiece", 0, 0, true, 109}),
                         [](const auto& param) { return std::string(param.param.name); });

// The counterpart to the piece that runs one byte over: 100 + 3000 - 1 = 3099 is both the last
// byte of the piece and the end of the block.
TEST_F(DownloadPeerTest, APieceEndingOnTheLastByteOfTheBlockIsAccepted) {
  Requested_Block_Struct block{100, 100 + 3000 - 1, 0};
  StartReceiving(block);
  SendGood(100, 3000, true);
  EXPECT_EQ(controller_.Codes(DAEVT_PEER_STATE), (std::vector<std::pair<unsigned, long>>{{0, 0}}));
  EXPECT_EQ(Target().substr(100, 3000), Source(100, 3000));
}

// A sender may flag its last piece before the requested range is complete. What then happens
// depends on whether any bytes arrived for the block.
struct EarlyEnd {
  const char* name;
  uint64_t blockStart;
  std::vector<size_t> pieces;  // sent in order from the block start, the last flagged
  unsigned int a;
  long b;
  uint64_t endAfter;  // block.end once the block ended
};

class EarlyEndTest : public DownloadPeerTest, public testing::WithParamInterface<EarlyEnd> {};

TEST_P(EarlyEndTest, TheLastPieceEndsTheBlockWhereTheSenderStopped) {
  const EarlyEnd& c = GetParam();
  Requested_Block_Struct block{c.blockStart, c.blockStart + 4096 - 1, 0};
  StartReceiving(block);
  uint64_t offset = c.blockStart;
  // Each piece starts where the previous one stopped, and only the final one carries the last
  // flag. Afterwards offset is the first byte that was not sent.
  for (size_t i = 0; i < c.pieces.size(); ++i) {
    SendGood(offset, c.pieces[i], i + 1 == c.pieces.size());
    offset += c.pieces[i];
  }
  EXPECT_EQ(controller_.Codes(DAEVT_PEER_STATE), (std::vector<std::pair<unsigned, long>>{{c.a, c.b}}));
  // The end is pulled back to the last byte received, so the host can tell which part of the range
  // is still to be fetched.
  EXPECT_EQ(block.end, c.endAfter);
  EXPECT_EQ(block.transferred, offset - c.blockStart);
  EXPECT_FALSE(peer_->IsWorking());
  EXPECT_EQ(Target().substr(c.blockStart, offset - c.blockStart), Source(c.blockStart, offset - c.blockStart));
  // Everything from the stopping point on keeps its old bytes, although it was part of the
  // requested block.
  EXPECT_EQ(Target().substr(offset), original_.substr(offset));
}

// 1000 bytes from offset 1000 end at 1999, whether they come as one piece or as 600 + 400 followed
// by an empty last piece. With no bytes at all the block fails with (3, 4) and its end stays put.
// That matters most at offset 0, where an end one below the start would wrap round to a huge
// number.
INSTANTIATE_TEST_SUITE_P(Ends, EarlyEndTest,
                         testing::Values(EarlyEnd{"ShortenedAfter1000Of4096", 1000, {1000}, 0, 0, 1000 + 999},
                                         EarlyEnd{
                                             "EmptyLastPieceAfterEarlierPieces", 1000, {600, 400, 0}, 0, 0, 1000 + 999},
                                         EarlyEnd{"EmptyRangeAtFileStart", 0, {0}, 3, 4, 4095},
                                         EarlyEnd{"EmptyRangeInsideTheFile", 5000, {0}, 3, 4, 5000 + 4095}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(DownloadPeerTest, AFailedWriteReportsTheFileError) {
  // /dev/full can be opened, but every write to it fails with ENOSPC, so the error comes from the
  // piece and not from the start of the block.
  peer_ = std::make_unique<CRXDownloadPeer>(kPeerId, L"10.0.0.7", 6881, true, L"/dev/full", 0);
  Requested_Block_Struct block{0, 4095, 0};
  StartReceiving(block);
  EXPECT_FALSE(controller_.connects.back().connectBack);
  SendGood(0, 4096, true);
  // A file error is told apart by the first number, 1, and carries the system's errno as the
  // second.
  EXPECT_EQ(controller_.Codes(DAEVT_PEER_STATE), (std::vector<std::pair<unsigned, long>>{{1, ENOSPC}}));
  // Only bytes that were written count as transferred.
  EXPECT_EQ(block.transferred, 0u);
  EXPECT_FALSE(peer_->IsWorking());
}

TEST_F(DownloadPeerTest, AnUnopenableTargetFailsTheStartWithoutConnecting) {
  // The folder does not exist, so the file cannot be created. The target is opened before the
  // controller or the queue hears of the peer, which leaves nothing to undo.
  peer_ = std::make_unique<CRXDownloadPeer>(kPeerId, L"10.0.0.7", 6881, false, Wide(dir_.path() / "no/such/x"), 0);
  Requested_Block_Struct block{0, 4095, 0};
  EXPECT_FALSE(peer_->DownloadPartFile(&block));
  EXPECT_TRUE(controller_.connects.empty());
  EXPECT_TRUE(controller_.events.empty());
  EXPECT_EQ(CRXDownloadPeerQueue::Instance().Size(), 0u);
}

TEST_F(DownloadPeerTest, ARefusedConnectionLeavesThePeerOutOfTheQueue) {
  // The controller turns the connection down, so the start fails and the peer must not stay queued
  // for events that will not come.
  controller_.addPeerResult = false;
  Requested_Block_Struct block{0, 4095, 0};
  EXPECT_FALSE(peer_->DownloadPartFile(&block));
  EXPECT_EQ(CRXDownloadPeerQueue::Instance().Size(), 0u);
}

TEST_F(DownloadPeerTest, RefusalCodesOfTheOtherClientArePassedThrough) {
  Requested_Block_Struct block{0, 4095, 0};
  ASSERT_TRUE(peer_->DownloadPartFile(&block));
  peer_->OnPeerConnect();
  // A ready code other than 0 ends the block as (3, 5) and sends no request, yet the greeting is
  // done and the peer counts as ready.
  peer_->OnPeerReady(5);
  EXPECT_TRUE(peer_->IsReady());
  EXPECT_TRUE(controller_.requests.empty());
  peer_->OnRequestFileReply(7);
  EXPECT_EQ(controller_.Codes(DAEVT_PEER_STATE), (std::vector<std::pair<unsigned, long>>{{3, 5}, {3, 7}}));

  // Ready despite the refusal: the next block is asked for at once.
  Requested_Block_Struct next{4096, 8191, 0};
  ASSERT_TRUE(peer_->DownloadPartFile(&next));
  EXPECT_EQ(controller_.requests.size(), 1u);
  // The connection made for the refused block is used again.
  EXPECT_EQ(controller_.connects.size(), 1u);
  peer_->CancelPartFile();
}

TEST_F(DownloadPeerTest, APieceWithoutABlockIsDropped) {
  // DownloadPartFile has not been called, so there is no range to check the piece against. It is
  // dropped without an event, even though its checksum is right.
  const std::string bytes = Source(0, 100);
  peer_->OnPartFileData(0, bytes, CrcOf(bytes), true);
  EXPECT_TRUE(controller_.events.empty());
  EXPECT_EQ(Target(), original_);
}

TEST_F(DownloadPeerTest, WatchdogReportsSilenceOfMoreThan20sWhileWorkingAndConnected) {
  Requested_Block_Struct block{0, 4095, 0};
  StartReceiving(block);
  auto& queue = CRXDownloadPeerQueue::Instance();

  // The limit itself is still allowed: silence is reported at 20001 ms, not at 20000.
  TestClock::AdvanceMs(20000);
  queue.CheckRxPeerTimeout();
  EXPECT_TRUE(controller_.Codes(DAEVT_PEER_STATE).empty());
  TestClock::AdvanceMs(1);
  queue.CheckRxPeerTimeout();
  // A report neither ends the block nor restarts the clock, so a later check reports the same
  // silence again. The host decides whether to cancel.
  TestClock::AdvanceMs(4000);
  queue.CheckRxPeerTimeout();
  EXPECT_EQ(controller_.Codes(DAEVT_PEER_STATE), (std::vector<std::pair<unsigned, long>>{{3, 102}, {3, 102}}));

  // A piece is a sign of life.
  SendGood(0, 1000, false);
  // Counted from the piece just received, this is exactly the limit again, so the number of
  // reports stays at two.
  TestClock::AdvanceMs(20000);
  queue.CheckRxPeerTimeout();
  EXPECT_EQ(controller_.Codes(DAEVT_PEER_STATE).size(), 2u);

  // An ended block is not watched.
  SendGood(1000, 3096, true);
  TestClock::AdvanceMs(60000);
  queue.CheckRxPeerTimeout();
  // The third and last event is the normal end of the block; the 60 s that followed added nothing.
  EXPECT_EQ(controller_.Codes(DAEVT_PEER_STATE).back(), (std::pair<unsigned, long>{0, 0}));
  EXPECT_EQ(controller_.Codes(DAEVT_PEER_STATE).size(), 3u);
  peer_->CancelPartFile();
}

TEST_F(DownloadPeerTest, ALostConnectionIsReportedAs101AndTheHostMayCancelInside) {
  Requested_Block_Struct block{0, 4095, 0};
  StartReceiving(block);
  // Runs while the peer is still inside its own report, so neither the peer nor the queue may
  // touch the object once the event returns.
  controller_.onEvent = [this](const FakeController::Event& e) {
    if (e.id == DAEVT_PEER_STATE) peer_.reset();  // cancels and destroys the peer
  };
  CRXDownloadPeerQueue::Instance().OnDAEvent(DAEVT_UDP_PEER_CLOSED, kPeerId, 0, ProtoValue::null);
  EXPECT_EQ(controller_.Codes(DAEVT_PEER_STATE), (std::vector<std::pair<unsigned, long>>{{3, 101}}));
  EXPECT_EQ(peer_, nullptr);
  // One entry only: destroying the peer cancels it once, even in the middle of the queue's
  // handling of the close.
  EXPECT_EQ(controller_.removed, std::vector<unsigned>{kPeerId});
  EXPECT_EQ(CRXDownloadPeerQueue::Instance().Size(), 0u);
}

TEST_F(DownloadPeerTest, TheHostMayDestroyThePeerWhenTheBlockEnds) {
  Requested_Block_Struct block{0, 999, 0};
  StartReceiving(block);
  // Set only after the conversation has started, because it reacts to every event and the
  // connected event would otherwise destroy the peer too early.
  controller_.onEvent = [this](const FakeController::Event&) { peer_.reset(); };
  SendGood(0, 1000, true);
  EXPECT_EQ(peer_, nullptr);
  // The piece has to be in the file although its peer is gone.
  EXPECT_EQ(Target().substr(0, 1000), Source(0, 1000));
}

// ---- Speed meter and statistics counter

TEST_F(DownloadPeerTest, CountSpeedAveragesTheLastTenSamples) {
  // The block spans the whole file, so the two pieces below leave it unfinished while the speed is
  // measured.
  Requested_Block_Struct block{0, kFileSize - 1, 0};
  StartReceiving(block);
  peer_->SetMinSpeedLimit(3000);
  const uint32_t startTick = GetTickCount();

  TestClock::AdvanceMs(500);
  SendGood(0, 1000, false);
  EXPECT_EQ(peer_->CountSpeed(), 2000u);  // 1000 bytes in 500 ms
  // 2000 is below the minimum of 3000, so the time stays at the start of the block.
  EXPECT_EQ(peer_->GetLastTimeAboveMinSpeed(), startTick);
  EXPECT_EQ(peer_->CountSpeed(), 1000u);  // same millisecond: a sample of 0
  // 1000 bytes in 100 ms make a sample of 10000 per second, the third one in the average below.
  TestClock::AdvanceMs(100);
  SendGood(1000, 1000, false);
  EXPECT_EQ(peer_->CountSpeed(), 4000u);  // (2000 + 0 + 10000) / 3
  // 4000 is above the minimum, so the time moves to now, 500 + 100 ms after the start.
  EXPECT_EQ(peer_->GetLastTimeAboveMinSpeed(), startTick + 600);
  EXPECT_EQ(peer_->CurrentSpeed(), 4000u);

  // The first idle sample still averages 3000, the minimum itself.
  TestClock::AdvanceMs(1000);
  // (2000 + 0 + 10000 + 0) / 4 = 3000. Reaching the minimum counts as above it, which moves the
  // time forward once more.
  EXPECT_EQ(peer_->CountSpeed(), 3000u);
  EXPECT_EQ(peer_->GetLastTimeAboveMinSpeed(), startTick + 1600);
  // Six more idle samples make ten; the eleventh pushes the first 2000 out.
  for (int i = 0; i < 5; ++i) {
    TestClock::AdvanceMs(1000);
    peer_->CountSpeed();
  }
  TestClock::AdvanceMs(1000);
  // The window is full now: 2000, 0, 10000 and seven idle samples.
  EXPECT_EQ(peer_->CountSpeed(), 1200u);  // 12000 / 10
  TestClock::AdvanceMs(1000);
  EXPECT_EQ(peer_->CountSpeed(), 1000u);  // 10000 / 10
  // The averages since then were below 3000, so the time has not moved.
  EXPECT_EQ(peer_->GetLastTimeAboveMinSpeed(), startTick + 1600);
  peer_->CancelPartFile();
}

TEST_F(DownloadPeerTest, BigDataCountOfAP2PPeerCountsNoBytes) {
  Requested_Block_Struct block{0, 4095, 0};
  StartReceiving(block);
  SendGood(0, 4096, true);
  uint64_t from = 0, to = 0;
  // Starts at a value other than 0, so the check below proves that the call sets it.
  unsigned int bytes = 99;
  ASSERT_TRUE(peer_->BigDataCount(from, to, bytes));
  EXPECT_EQ(bytes, 0u);
  EXPECT_GT(from, 0u);
  EXPECT_GE(to, from);
  // The next window starts where this one ended.
  const uint64_t firstTo = to;
  // Both times are overwritten by the call, which is why the old end was kept aside in firstTo.
  ASSERT_TRUE(peer_->BigDataCount(from, to, bytes));
  EXPECT_EQ(from, firstTo);
}

TEST_F(DownloadPeerTest, DestroyingAQueuedPeerCancelsIt) {
  Requested_Block_Struct block{0, 4095, 0};
  ASSERT_TRUE(peer_->DownloadPartFile(&block));
  // There is no CancelPartFile before this: the destructor itself has to leave the queue and have
  // the controller drop the connection.
  peer_.reset();
  EXPECT_EQ(CRXDownloadPeerQueue::Instance().Size(), 0u);
  EXPECT_EQ(controller_.removed, std::vector<unsigned>{kPeerId});
}

}  // namespace

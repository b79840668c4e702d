// Upload peers and their queue: how a range becomes pieces, the admission
// rule and the ways a peer leaves the queue.

#include <gtest/gtest.h>

#include "DAEvents.h"
#include "FileIOTestSupport.h"
#include "Peer/RXUploadPeer.h"
#include "Peer/RXUploadPeerQueue.h"
#include "PeerTestSupport.h"
#include "Protocol/Crc32.h"

namespace {

using fileio_test::Pattern;
using fileio_test::Wide;
using peer_test::FakeController;
using protocol_test::LogCapture;

// Larger than the end of the furthest range used below (70999), so a source ends early only where
// a case cuts it.
constexpr size_t kSourceSize = 200000;

// Starts uploads on the real queue and reads the resulting pieces from controller_. The queue is
// one instance for the whole process, so peers left behind would count in the next test. TearDown
// removes them while controller_ and the temporary folder still exist, because members are
// destroyed after it.
class UploadTest : public testing::Test {
 protected:
  void SetUp() override {
    source_ = Pattern(kSourceSize, 3);
    path_ = Wide(dir_.Write("source.bin", source_));
  }
  void TearDown() override { queue().RemoveAllPeers(); }
  static CRXUploadPeerQueue& queue() { return CRXUploadPeerQueue::Instance(); }

  ScopedTempDir dir_;
  std::string source_;
  std::wstring path_;
  FakeController controller_;
};

// The expected outline of one piece. Its bytes are not listed, since the test takes them from
// source_ at the same offset.
struct PieceShape {
  uint64_t offset;
  size_t length;
  bool last;
};
struct RangeCase {
  const char* name;
  // Given as start, end and transferred. The end is inclusive, so {0, 32767, 0} is 32768 bytes,
  // and sending resumes at start + transferred.
  Requested_Block_Struct block;
  size_t fileSize;  // the source is cut to this size first
  std::vector<PieceShape> pieces;
};

class RangeTest : public UploadTest, public testing::WithParamInterface<RangeCase> {};

TEST_P(RangeTest, IsSentAsPiecesOfAtMost32768BytesEachWithItsCrc) {
  const RangeCase& c = GetParam();
  // The cut file is a prefix of source_, so offsets in it are also valid in source_ when the
  // pieces are compared below.
  const std::wstring path = Wide(dir_.Write("cut.bin", source_.substr(0, c.fileSize)));
  ASSERT_TRUE(queue().StartUploadFile(77, path, c.block));

  // Stops the test on a wrong count, because the loop indexes both lists by the same i. The pieces
  // are already there when StartUploadFile returns, so no waiting is needed.
  ASSERT_EQ(controller_.pieces.size(), c.pieces.size());
  for (size_t i = 0; i < c.pieces.size(); ++i) {
    const auto& sent = controller_.pieces[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(sent.peerId, 77u);
    EXPECT_EQ(sent.offset, c.pieces[i].offset);
    EXPECT_EQ(sent.data.size(), c.pieces[i].length);
    EXPECT_EQ(sent.last, c.pieces[i].last);
    EXPECT_EQ(sent.data, source_.substr(sent.offset, sent.data.size()));
    EXPECT_EQ(sent.crc, Crc32(sent.data.data(), sent.data.size()));
  }
  // A finished peer stays in the queue, idle, ready to serve the next request of the same client.
  CRXUploadPeer* peer = queue().FindPeerById(77);
  ASSERT_NE(peer, nullptr);
  EXPECT_FALSE(peer->IsWorking());
}

// Range70000 covers 1000 to 70999: two pieces of 32768 leave 4464, and only the piece that reaches
// the range's end is flagged last. With a source of 40000 bytes the second piece has 7232 bytes
// and no flag, since the range goes on to 69999. AlreadyComplete has transferred 1000 of 1000
// bytes, so the start succeeds and sends nothing.
INSTANTIATE_TEST_SUITE_P(
    Ranges, RangeTest,
    testing::Values(RangeCase{"Range70000",
                              {1000, 1000 + 70000 - 1, 0},
                              kSourceSize,
                              {{1000, 32768, false}, {1000 + 32768, 32768, false}, {1000 + 65536, 4464, true}}},
                    RangeCase{"Exactly32768", {0, 32767, 0}, kSourceSize, {{0, 32768, true}}},
                    RangeCase{"ResumedAfter32768Of65536",
                              {5000, 5000 + 65536 - 1, 32768},
                              kSourceSize,
                              {{5000 + 32768, 32768, true}}},
                    RangeCase{"ShorterThan32768", {7, 7 + 100 - 1, 0}, kSourceSize, {{7, 100, true}}},
                    RangeCase{"SourceEndsInsideTheRangeWithoutALastFlag",
                              {0, 70000 - 1, 0},
                              40000,
                              {{0, 32768, false}, {32768, 40000 - 32768, false}}},
                    RangeCase{"AlreadyComplete", {0, 999, 1000}, kSourceSize, {}}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(UploadTest, AnUnopenableFileFailsAndLeavesThePeerQueuedAndIdle) {
  LogCapture log;
  EXPECT_FALSE(queue().StartUploadFile(5, Wide(dir_.path() / "missing.bin"), {0, 99, 0}));
  EXPECT_TRUE(controller_.pieces.empty());
  ASSERT_NE(queue().FindPeerById(5), nullptr);
  EXPECT_FALSE(queue().FindPeerById(5)->IsWorking());
  size_t openFailures = 0;
  // Matches by prefix and counts, so other records may be present but the failed open must be
  // logged exactly once.
  for (const auto& e : log.entries) openFailures += e.text.starts_with(L"上传文件 打开文件失败 ") ? 1 : 0;
  EXPECT_EQ(openFailures, 1u);

  // The same client then asks for a file that exists: the idle peer serves it.
  EXPECT_TRUE(queue().StartUploadFile(5, path_, {0, 99, 0}));
  EXPECT_EQ(queue().Size(), 1u);
  EXPECT_EQ(queue().FindPeerById(5)->GetFullName(), path_);
  ASSERT_EQ(controller_.pieces.size(), 1u);
  EXPECT_EQ(controller_.pieces[0].data, source_.substr(0, 100));
}

TEST_F(UploadTest, CanPeerUploadAdmitsUpToMaxQueuedPeersAndRefusesBeyond) {
  controller_.maxUploads = 2;
  // With a maximum of 2, a newcomer is still admitted when two peers are queued and refused at
  // three. AddPeer does not apply the limit itself: the loop adds a fourth peer right after the
  // refusal, so callers must ask CanPeerUpload first.
  const std::vector<bool> expected = {true, true, true, false};
  for (unsigned queued = 0; queued < expected.size(); ++queued) {
    SCOPED_TRACE(queued);
    EXPECT_EQ(queue().CanPeerUpload(100), expected[queued]);
    queue().AddPeer(new CRXUploadPeer(queued + 1));
  }
  // A client whose own peer is idle is counted, not refused on its account.
  queue().RemovePeerById(4);
  // Leaves peers 1 and 2, a count equal to the maximum, so the answers below depend only on
  // whether the asking peer is working.
  queue().RemovePeerById(3);
  EXPECT_TRUE(queue().CanPeerUpload(1));
  // One whose upload runs is refused whatever the count.
  queue().FindPeerById(1)->SetWorking(true);
  EXPECT_FALSE(queue().CanPeerUpload(1));
  EXPECT_TRUE(queue().CanPeerUpload(2));
}

TEST_F(UploadTest, AWorkingPeerIsNotStartedTwice) {
  queue().AddPeer(new CRXUploadPeer(8));
  // Set by hand because an upload in these tests is over before StartUploadFile returns, so a peer
  // would not be found working otherwise.
  queue().FindPeerById(8)->SetWorking(true);
  EXPECT_FALSE(queue().StartUploadFile(8, path_, {0, 99, 0}));
  EXPECT_TRUE(controller_.pieces.empty());
}

TEST_F(UploadTest, ListRulesAndRemoval) {
  auto* first = new CRXUploadPeer(1);
  EXPECT_TRUE(queue().AddPeer(first));
  auto* twin = new CRXUploadPeer(1);
  // A peer with an id already queued is refused but not deleted, so it still belongs to the
  // caller, who passes it to RemovePeer next.
  EXPECT_FALSE(queue().AddPeer(twin));
  EXPECT_FALSE(queue().AddPeer(nullptr));
  EXPECT_TRUE(queue().RemovePeer(twin));  // not queued, deleted all the same
  // Removal goes by pointer and not by id, or deleting the twin would have taken the first peer
  // out.
  EXPECT_EQ(queue().FindPeerById(1), first);
  // Removing an unknown id counts as success, while cancelling one reports false.
  EXPECT_TRUE(queue().RemovePeerById(99));
  EXPECT_FALSE(queue().CancelUploadFile(99));
  EXPECT_TRUE(queue().CancelUploadFile(1));
  EXPECT_EQ(queue().Size(), 0u);
}

TEST_F(UploadTest, RemoveAllPeersByFullNameMatchesTheWholePathExactly) {
  ASSERT_TRUE(queue().StartUploadFile(1, path_, {0, 9, 0}));
  ASSERT_TRUE(queue().StartUploadFile(2, path_, {0, 9, 0}));
  queue().AddPeer(new CRXUploadPeer(3));
  // This name begins with the whole of path_, so a prefix match would wrongly remove peer 3 as
  // well.
  queue().FindPeerById(3)->SetFullName(path_ + L"2");

  std::wstring upper = path_;
  upper.back() = L'N';  // "source.bin" -> "source.biN"
  queue().RemoveAllPeersByFullName(upper);
  EXPECT_EQ(queue().Size(), 3u);

  // Capturing starts only now, which keeps the records of the two starts out of the exact list
  // compared below. That list is the call itself, then one record per removed peer in queue order.
  LogCapture log;
  queue().RemoveAllPeersByFullName(path_);
  EXPECT_EQ(queue().Size(), 1u);
  EXPECT_NE(queue().FindPeerById(3), nullptr);
  std::vector<std::wstring> texts;
  for (const auto& e : log.entries) texts.push_back(e.text);
  EXPECT_EQ(texts, (std::vector<std::wstring>{L"RemoveAllPeersByFullName:" + path_, L"remove peer id:1 name:" + path_,
                                              L"remove peer id:2 name:" + path_}));
}

TEST_F(UploadTest, ConnectionEvents) {
  ASSERT_TRUE(queue().StartUploadFile(1, path_, {0, 9, 0}));
  LogCapture log;
  queue().OnDAEvent(DAEVT_UDP_PEER_ACCEPTED, 1, 0, ProtoValue::null);
  queue().OnDAEvent(DAEVT_UDP_PEER_CLOSED, 2, 0, ProtoValue::null);   // no upload peer
  queue().OnDAEvent(DAEVT_UDP_PEER_CONNECT, 1, 0, ProtoValue::null);  // the download side's
  EXPECT_EQ(queue().Size(), 1u);
  // One record for three events: the close for an unknown peer and the connect event must neither
  // log nor touch the queue.
  ASSERT_EQ(log.entries.size(), 1u);
  EXPECT_EQ(log.entries[0].text, L"上传peer：1 连接成功");

  queue().OnDAEvent(DAEVT_UDP_PEER_CLOSED, 1, 0, ProtoValue::null);
  EXPECT_EQ(queue().Size(), 0u);
  EXPECT_EQ(log.Errors(L"上传peer已断开 id:1"), 1u);
}

TEST_F(UploadTest, AcknowledgementsChangeNothing) {
  ASSERT_TRUE(queue().StartUploadFile(1, path_, {0, 99, 0}));
  CRXUploadPeer* peer = queue().FindPeerById(1);
  peer->OnPartFileDataAck(0, 100);
  // The range 0 to 99 is 100 bytes, all sent by the start. If the acknowledgement added its own
  // 100, this would read 200.
  EXPECT_EQ(peer->GetBlock().transferred, 100u);
  EXPECT_FALSE(peer->IsWorking());
  EXPECT_EQ(controller_.pieces.size(), 1u);
}

}  // namespace

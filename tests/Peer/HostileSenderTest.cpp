// A sender that mixes good pieces with pieces out of order, too long, with
// a wrong CRC or after the end, over many seeded runs: whatever it sends,
// the target file holds the sender's bytes exactly where the block says it
// was written and its old bytes everywhere else, and every block ends once.

#include <gtest/gtest.h>

#include <map>
#include <random>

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

constexpr size_t kFileSize = 48 * 1024;
constexpr int kRuns = 250;
constexpr int kPiecesPerRun = 14;

enum class Kind { kGood, kShifted, kTooLong, kBadCrc, kGoodLast, kEmptyLast };

TEST(HostileSenderTest, TheTargetHoldsOnlyCheckedBytesWhereTheBlockSaysSo) {
  TestClock::Freeze(13'000'000'000);
  ScopedTempDir dir;
  const std::string original = Pattern(kFileSize, 21);
  const std::string source = Pattern(kFileSize, 22);
  const auto target = dir.Write("target.bin", original);
  peer_test::FakeController controller;
  CRXDownloadPeer peer(9, L"10.1.1.1", 5000, false, Wide(target), 0);
  // Connected and ready once; every run's block is then asked for at once.
  Requested_Block_Struct first{0, 0, 0};
  ASSERT_TRUE(peer.DownloadPartFile(&first));
  peer.OnPeerConnect();
  peer.OnPeerReady(0);

  std::map<std::pair<unsigned, long>, int> outcomes;
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE(run);
    std::mt19937 random(static_cast<unsigned>(run));
    auto uniform = [&](uint64_t lo, uint64_t hi) { return std::uniform_int_distribution<uint64_t>(lo, hi)(random); };
    dir.Write("target.bin", original);

    Requested_Block_Struct block;
    block.start = uniform(0, kFileSize - 2);
    block.end = uniform(block.start, std::min<uint64_t>(kFileSize - 1, block.start + 20000));
    const uint64_t requestedEnd = block.end;
    ASSERT_TRUE(peer.DownloadPartFile(&block));
    const size_t endsBefore = controller.Codes(DAEVT_PEER_STATE).size();

    for (int i = 0; i < kPiecesPerRun; ++i) {
      const uint64_t at = block.start + block.transferred;
      const uint64_t left = requestedEnd + 1 - at;
      const auto kind = static_cast<Kind>(uniform(0, 5));
      uint64_t offset = at;
      uint64_t length = left == 0 ? 0 : uniform(1, std::min<uint64_t>(left, 8192));
      uint32_t crcFlip = 0;
      bool last = false;
      switch (kind) {
        case Kind::kGood:
          break;
        case Kind::kShifted: {
          const uint64_t shift = uniform(1, 32);
          offset = uniform(0, 1) == 1 && at >= shift ? at - shift : at + shift;
          break;
        }
        case Kind::kTooLong:
          length = left + uniform(1, 100);
          break;
        case Kind::kBadCrc:
          crcFlip = 1u << uniform(0, 31);
          break;
        case Kind::kGoodLast:
          last = true;
          break;
        case Kind::kEmptyLast:
          length = 0, last = true;
          break;
      }
      if (offset >= kFileSize || offset + length > kFileSize) continue;  // the sender has no such bytes
      const std::string bytes = source.substr(offset, length);
      peer.OnPartFileData(offset, bytes, Crc32(bytes.data(), bytes.size()) ^ crcFlip, last);

      // The invariant, after every piece.
      const std::string now = ReadAll(target);
      ASSERT_EQ(now.size(), kFileSize);
      const uint64_t written = block.transferred;
      ASSERT_EQ(now.substr(0, block.start), original.substr(0, block.start));
      ASSERT_EQ(now.substr(block.start, written), source.substr(block.start, written));
      ASSERT_EQ(now.substr(block.start + written), original.substr(block.start + written));
      ASSERT_LE(controller.Codes(DAEVT_PEER_STATE).size(), endsBefore + 1);
    }
    const auto codes = controller.Codes(DAEVT_PEER_STATE);
    if (codes.size() > endsBefore) ++outcomes[codes.back()];
    if (codes.size() == endsBefore + 1 && codes.back() == std::pair<unsigned, long>{0, 0}) {
      EXPECT_EQ(block.end, block.start + block.transferred - 1);
      EXPECT_LE(block.end, requestedEnd);
    } else {
      EXPECT_EQ(block.end, requestedEnd);
    }
  }
  // The runs reached every way a block can end.
  for (long code : {0L, 4L, 107L, 108L, 109L}) {
    const std::pair<unsigned, long> end{code == 0 ? 0u : 3u, code};
    EXPECT_GT(outcomes[end], 0) << code;
  }
  peer.CancelPartFile();
  TestClock::Release();
}

}  // namespace

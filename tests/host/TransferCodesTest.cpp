/*
 * Checks two decisions that belong together: how a sharer answers a request for a range, and what
 * a downloader does with the source afterwards. The refusal codes expected from DecideFileRequest
 * return as the second number in the ClassifyPeerState table, so a new code needs a case in both
 * tests.
 */
#include <gtest/gtest.h>

#include "TransferCodes.h"

namespace {

TEST(DecideFileRequest, RefusesInOrderOfWhatIsWrong) {
  FileRequest ok;
  ok.shared = true;
  ok.fileBytes = 1000;
  ok.offset = 0;
  ok.length = 1000;
  // Each change is applied to a fresh copy, so no case affects the next. The two permission flags
  // are not set in ok: it relies on their defaults allowing the upload.
  auto with = [&ok](auto change) {
    FileRequest r = ok;
    change(r);
    return DecideFileRequest(r);
  };
  EXPECT_EQ(DecideFileRequest(ok), kRequestAccepted);
  // 999 + 1 = 1000 ends exactly at the end of the file and is accepted; offset 1 with the full
  // length would end at 1001 and is refused.
  EXPECT_EQ(with([](FileRequest& r) { r.offset = 999, r.length = 1; }), kRequestAccepted);
  EXPECT_EQ(with([](FileRequest& r) { r.shared = false; }), kRequestNotShared);
  // Two reasons at once show the order: not being shared outranks a busy peer, and further down so
  // does the in-game rule.
  EXPECT_EQ(with([](FileRequest& r) { r.shared = false, r.peerMayUpload = false; }), kRequestNotShared);
  EXPECT_EQ(with([](FileRequest& r) { r.length = 0; }), kRequestOutsideFile);
  EXPECT_EQ(with([](FileRequest& r) { r.offset = 1; }), kRequestOutsideFile);
  EXPECT_EQ(with([](FileRequest& r) { r.offset = 1000, r.length = 1; }), kRequestOutsideFile);
  // Offsets near 2^64 must not wrap around the end check.
  EXPECT_EQ(with([](FileRequest& r) { r.offset = UINT64_MAX, r.length = 2; }), kRequestOutsideFile);
  EXPECT_EQ(with([](FileRequest& r) { r.uploadAllowedInGame = false; }), kRequestInGame);
  EXPECT_EQ(with([](FileRequest& r) { r.uploadAllowedInGame = false, r.peerMayUpload = false; }), kRequestInGame);
  EXPECT_EQ(with([](FileRequest& r) { r.peerMayUpload = false; }), kRequestBusy);
}

TEST(ClassifyPeerState, EveryLibraryCodeHasAnAnswer) {
  // Both numbers count: 0 with 0 is a finished block, yet 0 with 5 is fatal. With 3, the second
  // number decides between retrying now, retrying later, dropping the source and giving up.
  const struct {
    unsigned a;
    long b;
    SourceVerdict verdict;
  } cases[] = {
      {0, 0, SourceVerdict::kBlockDone},
      {3, 4, SourceVerdict::kRetry},
      {3, 101, SourceVerdict::kRetry},
      {3, 102, SourceVerdict::kRetry},
      {3, 107, SourceVerdict::kRetry},
      {3, 108, SourceVerdict::kRetry},
      {3, 109, SourceVerdict::kRetry},
      {3, 7, SourceVerdict::kRetry},  // a HelloReply status other than 0
      {3, kRequestNotShared, SourceVerdict::kDrop},
      {3, kRequestOutsideFile, SourceVerdict::kDrop},
      {3, kRequestInGame, SourceVerdict::kRetryLater},
      {3, kRequestBusy, SourceVerdict::kRetryLater},
      {3, 2001, SourceVerdict::kFatal},
      {1, 28, SourceVerdict::kFatal},  // a file exception (no space left)
      {0, 5, SourceVerdict::kFatal},
  };
  for (const auto& c : cases) EXPECT_EQ(ClassifyPeerState(c.a, c.b), c.verdict) << c.a << "," << c.b;
}

}  // namespace

/*
 * Holds both ends of the result codes: the serving side picks one for a range request, and the
 * downloading side turns what it is told into what to do with that source.
 */
#include "TransferCodes.h"

RequestFileCode DecideFileRequest(const FileRequest& request) {
  if (!request.shared) return kRequestNotShared;
  // The offset is tested before the subtraction, which therefore cannot wrap. With 1000 bytes and
  // offset 900, length 100 fits and 101 is refused. Adding offset and length instead could
  // overflow for a huge offset.
  if (request.length == 0 || request.offset >= request.fileBytes || request.length > request.fileBytes - request.offset)
    return kRequestOutsideFile;
  // The passing obstacles come last, so a bad range is reported as such even when the client is
  // busy, and the asker does not keep retrying it.
  if (!request.uploadAllowedInGame) return kRequestInGame;
  if (!request.peerMayUpload) return kRequestBusy;
  return kRequestAccepted;
}

const char* RequestFileCodeText(RequestFileCode code) {
  switch (code) {
    case kRequestAccepted:
      return "ok";
    case kRequestNotShared:
      return "file not shared";
    case kRequestOutsideFile:
      return "range outside the file";
    case kRequestInGame:
      return "no uploads during this game";
    case kRequestBusy:
      return "too many uploads";
  }
  return "refused";
}

SourceVerdict ClassifyPeerState(unsigned int a, long b) {
  constexpr unsigned int kFailed = 3;  // a: the library's own failure codes in b
  constexpr long kFileNotOpen = 2001;  // (3, 2001): a write without an open target file
  if (a == 0 && b == 0) return SourceVerdict::kBlockDone;
  if (a != kFailed) return SourceVerdict::kFatal;  // (type, code) of a failed file write
  switch (b) {
    case kFileNotOpen:
      return SourceVerdict::kFatal;
    case kRequestNotShared:
    case kRequestOutsideFile:
      return SourceVerdict::kDrop;
    case kRequestInGame:
    case kRequestBusy:
      return SourceVerdict::kRetryLater;
    default:
      return SourceVerdict::kRetry;  // 4, 101, 102, 107-109, a refusing HelloReply status
  }
}

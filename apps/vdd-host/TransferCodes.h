#pragma once

#include <cstdint>

// The result codes vdd-host puts in a RequestFileReply. The downloading
// client's library passes a non-zero code on to its host as
// DAEVT_PEER_STATE (3, code), so they stay clear of the library's own codes
// (4, 101, 102, 107-109, 2001).
enum RequestFileCode : uint16_t {
  kRequestAccepted = 0,
  kRequestNotShared = 404,    // no shared file has this keyword
  kRequestOutsideFile = 416,  // the range is empty or runs past the end of the file
  kRequestInGame = 423,       // uploads are not allowed while the running games are played
  kRequestBusy = 503,         // this client serves as many clients as it may
};

// What the serving side knows when another client asks for a range.
struct FileRequest {
  bool shared = false;  // the keyword names a shared file
  uint64_t fileBytes = 0;
  uint64_t offset = 0;
  uint32_t length = 0;
  bool uploadAllowedInGame = true;  // CDAMain::IsCanUploadFileInGame
  bool peerMayUpload = true;        // CRXUploadPeerQueue::CanPeerUpload
};

RequestFileCode DecideFileRequest(const FileRequest& request);
// The reply's text for a code.
const char* RequestFileCodeText(RequestFileCode code);

// What the downloading side does with a source after DAEVT_PEER_STATE (a, b).
enum class SourceVerdict {
  kBlockDone,   // the block arrived
  kRetry,       // the block failed on this source; it may try again (counts as a failure)
  kRetryLater,  // the source is busy; ask again after a pause (not a failure)
  kDrop,        // the source does not have the file: stop using it
  kFatal,       // the local file cannot be written: the download cannot go on
};

SourceVerdict ClassifyPeerState(unsigned int a, long b);

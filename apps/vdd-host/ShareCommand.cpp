/*
 * Hashes the files first, so that each can be looked up by its SHA-1, then logs in, announces them
 * and answers range requests until a stop signal. Requests are handled inside the event callback
 * while the message loop runs, whereas a needed new announcement is only flagged there and made by
 * the loop in Run. The counters collected on the way feed the closing summary.
 */
#include "ShareCommand.h"

#include <cstdio>

#include "DAMain.h"
#include "FileDigest.h"
#include "Peer/RXDownloadPeer.h"
#include "Peer/RXUploadPeerQueue.h"
#include "TransferCodes.h"
#include "platform/lumen/CodeConversion.h"

ShareCommand::ShareCommand(HostSession& session, const HostOptions& options) : session_(session), options_(options) {}

int ShareCommand::Run() {
  for (const std::string& path : options_.files) {
    const FileDigest digest = Sha1OfFile(path);
    if (digest.sha1.empty()) {
      std::fprintf(stderr, "vdd-host: cannot read %s\n", digest.error.c_str());
      return 1;
    }
    // The SHA-1 is the map key, so two files with the same content share one entry and the later
    // path replaces the earlier one.
    byKeyword_[CodeConversion::utf82t(digest.sha1)] = {path, CodeConversion::utf82t(path), digest.size};
    std::printf("file %s %llu %s\n", digest.sha1.c_str(), static_cast<unsigned long long>(digest.size), path.c_str());
  }
  std::fflush(stdout);

  // Set before Start so that no event of the login is missed.
  session_.SetEventHandler(
      [this](unsigned long id, unsigned int a, long b, const ProtoValue& value) { OnEvent(id, a, b, value); });
  if (!session_.Start()) {
    std::fprintf(stderr, "vdd-host: %s\n", session_.error().c_str());
    return 3;
  }
  CDAMain& controller = CDAMain::Instance();
  // Given to the UDP side when it comes up; a fixed limit in the settings wins.
  controller.SetUploadSpeedLimit(options_.uploadLimitKb);
  if (!options_.playing.empty()) {
    // Status 2: a game runs, so the in-game rule of the system configuration applies.
    controller.SetOnlieGameSet(CodeConversion::utf82t(options_.playing));
    controller.SetUploadSpeedStatus(2);
  }
  if (!session_.WaitOnline(options_.loginSeconds)) {
    std::fprintf(stderr, "vdd-host: %s\n", session_.error().c_str());
    // A stop signal during the login is a normal end (0); a refusal or a time-out is a failure
    // (3).
    return session_.Interrupted() ? 0 : 3;
  }
  // Also clears the flag that the connection events of this first login may have set, so the loop
  // does not announce the same files twice.
  Announce();
  std::printf("sharing %zu file(s) as client %u\n", byKeyword_.size(), CDAMain::Instance().m_uClientId);
  std::fflush(stdout);

  // Serves until a stop signal; a new login (after a lost link) announces again.
  while (!session_.Interrupted()) {
    session_.RunFor(500);
    // The flag may be set while the link is down, so it stays set until the session is online
    // again. It is looked at between rounds of about 500 ms, which bounds the delay.
    if (announcePending_ && session_.Online()) Announce();
  }
  // Dropped before Stop, so events raised during the shutdown no longer reach this object.
  session_.SetEventHandler(nullptr);
  session_.Stop();
  std::printf("stopped: served %llu range(s), %llu bytes to %zu client(s); refused %llu\n",
              static_cast<unsigned long long>(servedRanges_), static_cast<unsigned long long>(servedBytes_),
              clients_.size(), static_cast<unsigned long long>(refusedRanges_));
  return 0;
}

void ShareCommand::Announce() {
  announcePending_ = false;
  CDAMain& controller = CDAMain::Instance();
  ProtoValue files(arrayValue);
  for (const auto& [keyword, file] : byKeyword_) {
    // The minimum is read from the controller at every announcement. A skipped file stays in
    // byKeyword_, so a request that names it still goes through the usual checks.
    if (file.bytes < controller.m_uMinShareFileSize) {
      std::fprintf(stderr, "vdd-host: %s not announced: below the peer server's minimum of %u bytes\n",
                   file.path.c_str(), controller.m_uMinShareFileSize);
      continue;
    }
    ProtoValue entry;
    entry[L"strUrl"] = file.widePath;
    entry[L"strSha1"] = keyword;
    entry[L"strFileSize"] = std::to_wstring(file.bytes);
    files.append(entry);
  }
  controller.C2PSShareFile(files);
}

void ShareCommand::OnEvent(unsigned long id, unsigned int a, long, const ProtoValue& value) {
  if (id == DAEVT_PEER_REQUEST_FILE) OnFileRequest(a, value);
  // The peer server forgets a client's files with its link.
  if (id == DAEVT_UDP_SERVER_CONNECTED || id == DAEVT_PS_DISCONNECTED) announcePending_ = true;
}

void ShareCommand::OnFileRequest(unsigned int peerId, const ProtoValue& request) {
  CDAMain& controller = CDAMain::Instance();
  CRXUploadPeerQueue& uploads = CRXUploadPeerQueue::Instance();
  const std::wstring keyword = request[L"strKeyword"].string();
  const auto file = byKeyword_.find(keyword);

  FileRequest check;
  check.shared = file != byKeyword_.end();
  // An unknown keyword leaves file at end(), which must not be dereferenced; the size 0 is never
  // used, because the decision tests shared first.
  check.fileBytes = check.shared ? file->second.bytes : 0;
  check.offset = request[L"ui64Offset"].uinteger64();
  check.length = request[L"ui32Len"].uinteger();
  check.uploadAllowedInGame = controller.IsCanUploadFileInGame();
  check.peerMayUpload = uploads.CanPeerUpload(peerId);
  const RequestFileCode code = DecideFileRequest(check);

  ProtoValue reply;
  reply[L"strKeyword"] = keyword;
  reply[L"ui16Code"] = static_cast<int>(code);
  reply[L"strMsg"] = CodeConversion::utf82t(RequestFileCodeText(code));
  // Refusals are answered too, and an acceptance goes out before the upload is started below.
  controller.L2P_P2PRequestFileReply(reply, peerId);
  if (code != kRequestAccepted) {
    ++refusedRanges_;
    return;
  }

  Requested_Block_Struct block;
  block.start = check.offset;
  // The end is inclusive: offset 1000 and length 500 give 1000 to 1499. An accepted length is at
  // least 1, so the subtraction cannot wrap.
  block.end = check.offset + check.length - 1;
  block.transferred = 0;
  if (uploads.StartUploadFile(peerId, file->second.widePath, block)) {
    ++servedRanges_;
    // Counts the requested length when the upload starts, not bytes confirmed as received.
    servedBytes_ += check.length;
    clients_.insert(peerId);
  }
}

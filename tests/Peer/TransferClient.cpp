// vdd-transfer-client: the controller in a process of its own playing a
// host that serves and downloads blocks, for the end-to-end transfer test.
// Same arguments and status line as vdd-login-client, so the tests' client
// harness (LoginClientProcess.h) drives it too.
//
//   vdd-transfer-client --ls URLS [--ca FILE]
//
// Output lines (stdout):
//   ready client_id=<id>
//   event <id> <a> <b> <value as JSON>
//   status udp=<0|1> nat=<n> udp_port=<port>
//   download <0|1>    block <a> <b> transferred=<n> end=<n>   (the download's DAEVT_PEER_STATE)
// Commands (stdin, one per line):
//   serve <path>      answer every file request from that file (code 0 while
//                     CanPeerUpload allows, else code 1) and upload the range
//   misbehave <case>  from now on answer file requests with code 0 and send
//                     the case's wrong pieces instead (MisbehavingSender.h);
//                     prints "misbehaved <case>" once they are queued
//   download <peer id> <ip> <port> <target path> <keyword> <start> <end>
//   next <start> <end>  the next block for the same download peer
//   cancel            cancel the download peer (also before a new download)
//   watchdog <ms>     run the download peers' watchdog as if <ms> more had
//                     passed; prints "watchdog <a> <b>" or "watchdog quiet"
//   status   quit
// Log records go to stderr.

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>

#include "DAMain.h"
#include "ManagerWrap.h"
#include "MisbehavingSender.h"
#include "Peer/RXDownloadPeer.h"
#include "Peer/RXDownloadPeerQueue.h"
#include "Peer/RXUploadPeerQueue.h"
#include "Protocol/RXPeerSession.h"
#include "platform/fulcrum/ProtoValueJsonConvertor.h"
#include "platform/lumen/CodeConversion.h"
#include "platform/win/Clock.h"
#include "platform/win/MessageLoop.h"
#include "TestClientRun.h"

namespace {

using test_client::PrintLine;

// The host's side of a transfer.
class Host final : public DAEventListener {
 public:
  void OnDAEvent(unsigned long id, unsigned int a, long b, const ProtoValue& value) override {
    PrintLine("event " + std::to_string(id) + " " + std::to_string(a) + " " + std::to_string(b) + " " +
              ProtoValueJsonConvertor::ProtoValue2JsonStr(value));
    if (id == DAEVT_PEER_REQUEST_FILE) Serve(a, value);
    if (id == DAEVT_PEER_STATE && download_ &&
        value[L"peer"].uinteger64() == reinterpret_cast<uintptr_t>(download_.get())) {
      lastState_ = std::to_string(a) + " " + std::to_string(b);
      PrintLine("block " + std::to_string(a) + " " + std::to_string(b) +
                " transferred=" + std::to_string(block_.transferred) + " end=" + std::to_string(block_.end));
    }
  }

  void Execute(const std::string& line, MessageLoop& loop) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    if (command == "serve") {
      std::string path;
      words >> path;
      servedPath_ = CodeConversion::utf82t(path);
    } else if (command == "misbehave") {
      words >> misbehaviour_;
      if (!misbehave::IsCase(misbehaviour_)) misbehaviour_.clear();
    } else if (command == "download") {
      unsigned peerId = 0, port = 0;
      std::string ip, target, keyword;
      words >> peerId >> ip >> port >> target >> keyword >> block_.start >> block_.end;
      block_.transferred = 0;
      Cancel();
      download_ = std::make_unique<CRXDownloadPeer>(peerId, CodeConversion::utf82t(ip), port, true,
                                                    CodeConversion::utf82t(target), 0);
      download_->SetFileHash(CodeConversion::utf82t(keyword));
      PrintLine("download " + std::to_string(download_->DownloadPartFile(&block_)));
    } else if (command == "next") {
      // Another block on the same peer (and connection): download <start> <end>.
      words >> block_.start >> block_.end;
      block_.transferred = 0;
      PrintLine("download " + std::to_string(download_ && download_->DownloadPartFile(&block_)));
    } else if (command == "cancel") {
      Cancel();
    } else if (command == "watchdog") {
      uint32_t silenceMs = 0;
      words >> silenceMs;
      PrintLine("watchdog " + RunWatchdog(silenceMs));
    } else if (command == "status") {
      host_wrap* worker = CRXPeerSession::Instance().worker();
      const CDAMain& c = CDAMain::Instance();
      PrintLine("status udp=" + std::to_string(c.m_bUdpLoggedIn ? 1 : 0) + " nat=" + std::to_string(c.m_nNatType) +
                " udp_port=" + std::to_string(worker ? worker->local_port() : 0) + " ");
    } else if (command == "quit") {
      loop.Quit();
    }
  }

  void Cancel() {
    if (download_) download_->CancelPartFile();
    download_.reset();
  }

  // The queue's watchdog pass with the clock moved on by silenceMs; the
  // clock runs again right after, so the uTP side sees the jump only for
  // the length of this call.
  std::string RunWatchdog(uint32_t silenceMs) {
    lastState_.clear();
    TestClock::Freeze(GetMonotonicMicros());
    TestClock::AdvanceMs(silenceMs);
    CRXDownloadPeerQueue::Instance().CheckRxPeerTimeout();
    TestClock::Release();
    return lastState_.empty() ? "quiet" : lastState_;
  }

 private:
  void Serve(unsigned int peerId, const ProtoValue& request) {
    CRXUploadPeerQueue& uploads = CRXUploadPeerQueue::Instance();
    const bool misbehaving = !servedPath_.empty() && !misbehaviour_.empty();
    const bool allowed = misbehaving || (!servedPath_.empty() && uploads.CanPeerUpload(peerId));
    ProtoValue reply(objectValue);
    reply[L"strKeyword"] = request[L"strKeyword"];
    reply[L"ui16Code"] = allowed ? 0 : 1;
    reply[L"strMsg"] = allowed ? L"" : L"busy";
    CDAMain::Instance().L2P_P2PRequestFileReply(reply, peerId);
    if (!allowed) return;
    Requested_Block_Struct range;
    range.start = request[L"ui64Offset"].uinteger64();
    range.end = range.start + request[L"ui32Len"].uinteger() - 1;
    if (misbehaving) {
      misbehave::Sender(CodeConversion::t2utf8(servedPath_), peerId)
          .Run(misbehaviour_, range.start, request[L"ui32Len"].uinteger());
      PrintLine("misbehaved " + misbehaviour_);
      return;
    }
    uploads.StartUploadFile(peerId, servedPath_, range);
  }

  std::wstring servedPath_;
  std::string misbehaviour_;
  std::string lastState_;
  Requested_Block_Struct block_;
  std::unique_ptr<CRXDownloadPeer> download_;
};

}  // namespace

int main(int argc, char** argv) {
  test_client::Options options;
  if (!test_client::ParseOptions(argc, argv, options)) {
    std::fprintf(stderr, "usage: vdd-transfer-client --ls URLS [--ca FILE]\n");
    return 2;
  }
  Host host;
  return test_client::Run(
      options, host, [&host](const std::string& line, MessageLoop& loop) { host.Execute(line, loop); },
      [&host] { host.Cancel(); });
}

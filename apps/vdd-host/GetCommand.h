#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BlockPlan.h"
#include "HostOptions.h"
#include "HostSession.h"
#include "Peer/RXDownloadPeer.h"
#include "ProgressView.h"

// `vdd-host get`: finds the clients that share a file through the peer
// server, runs one download peer per source (up to the peer server's limit),
// hands them blocks, gives a failed or stalled source's block to another,
// and checks the whole file's SHA-1 at the end.
class GetCommand {
 public:
  GetCommand(HostSession& session, const HostOptions& options);
  ~GetCommand();
  int Run();

 private:
  using Clock = std::chrono::steady_clock;

  struct Source {
    unsigned int clientId = 0;
    std::wstring ip;
    unsigned int port = 0;
    std::string name;  // ip:port
    std::unique_ptr<CRXDownloadPeer> peer;
    Requested_Block_Struct block;
    std::optional<BlockPlan::Ticket> ticket;  // the range being fetched
    uint32_t lastTransferred = 0;
    Clock::time_point lastProgress;
    Clock::time_point retryAt;
    int failures = 0;     // failed blocks in a row
    int busyReplies = 0;  // busy answers since the last finished block
    bool dropped = false;
    uint64_t bytesDone = 0;  // bytes of finished blocks and of the written parts of failed ones
    std::string lastProblem;
  };

  void OnEvent(unsigned long id, unsigned int a, long b, const ProtoValue& value);
  void OnSearchResult(const ProtoValue& value);
  void OnPeerState(unsigned int a, long b, const ProtoValue& value);
  Source* FindByPeer(const ProtoValue& value);
  void Search();
  void Tick();
  void Assign(Source& source);
  // Gives the source's range back with what it wrote; true when it was complete.
  bool ReleaseBlock(Source& source);
  void Fail(Source& source, const std::string& problem, bool countFailure, std::chrono::milliseconds pause);
  size_t ActiveSources() const;
  size_t MaxSources() const;
  ProgressSnapshot Snapshot() const;
  bool PrepareOutput();
  int Finish();

  HostSession& session_;
  const HostOptions& options_;
  std::wstring keyword_;
  std::wstring outputPath_;
  BlockPlan plan_;
  std::vector<std::unique_ptr<Source>> sources_;
  ProgressView progress_;
  Clock::time_point startedAt_;
  Clock::time_point lastSearch_;
  Clock::time_point lastSourceSeen_;  // the last time a source was usable
  std::string fatal_;
};

#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "HostOptions.h"
#include "HostSession.h"

// `vdd-host share FILE...`: announces each file under its SHA-1 and serves
// the ranges other clients ask for, within the library's upload limits,
// until a stop signal.
class ShareCommand {
 public:
  ShareCommand(HostSession& session, const HostOptions& options);
  int Run();

 private:
  struct SharedFile {
    std::string path;
    std::wstring widePath;
    uint64_t bytes = 0;
  };

  void Announce();
  void OnEvent(unsigned long id, unsigned int a, long b, const ProtoValue& value);
  void OnFileRequest(unsigned int peerId, const ProtoValue& request);

  HostSession& session_;
  const HostOptions& options_;
  std::map<std::wstring, SharedFile> byKeyword_;
  bool announcePending_ = false;
  uint64_t servedRanges_ = 0;
  uint64_t servedBytes_ = 0;
  uint64_t refusedRanges_ = 0;
  std::set<unsigned int> clients_;
};

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What vdd-host was asked to do, from its command line. Settings that the
// user leaves out come from test_app.ini (HostSettings.h).
struct HostOptions {
  enum class Command { kHelp, kShare, kGet };
  Command command = Command::kHelp;

  // share
  std::vector<std::string> files;
  unsigned uploadLimitKb = 0;  // KB/s, 0 = none; P2PUploadSpeedLimit in test_app.ini overrides it
  std::string playing;         // ids of the games running now, separated by ';'; empty: none
  // get
  std::string keyword;  // the file's SHA-1 as 40 hex digits
  uint64_t size = 0;    // the file's size in bytes
  std::string output;
  uint32_t blockBytes = 4u << 20;
  int maxSources = 0;               // 0: as many as the peer server allows (max_receive)
  int stallSeconds = 30;            // a source without progress for this long gives its block back
  int searchSeconds = 60;           // how long to look for sources before giving up
  std::optional<bool> progressBar;  // unset: a bar on a terminal, lines otherwise

  // Settings and overrides of test_app.ini.
  std::string configDir;  // where test_app.ini and the "log" folder are; default beside the executable
  std::string loginUrls;  // login-service URLs separated by ";"
  std::string caFile;     // extra HTTPS certificate authority (PEM)
  std::optional<int> udpPort;
  std::optional<int> lanClientPort;
  std::optional<int> lanServerPort;
  std::optional<bool> consoleLog;
  std::optional<bool> fileLog;
  int loginSeconds = 60;  // how long the login and the P2P bring-up may take
};

struct ParsedOptions {
  HostOptions options;
  std::string error;  // empty when the command line was understood
};

ParsedOptions ParseHostOptions(const std::vector<std::string>& arguments);
const char* HostUsage();

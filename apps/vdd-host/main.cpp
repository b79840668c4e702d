// vdd-host: the launcher's stand-in. It drives libvdd as a launcher does and
// offers two jobs on the command line: share files with other clients, and
// download a file from them (see HostUsage in HostOptions.cpp).

#include <cstdio>
#include <string>
#include <vector>

#include "GetCommand.h"
#include "HostOptions.h"
#include "HostSession.h"
#include "ShareCommand.h"
#include "SignalWatcher.h"

int main(int argc, char** argv) {
  // Before the library starts any thread, so that only the watcher sees the stop signals.
  SignalWatcher::BlockStopSignals();

  const ParsedOptions parsed = ParseHostOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (!parsed.error.empty()) {
    std::fprintf(stderr, "vdd-host: %s\n\n%s", parsed.error.c_str(), HostUsage());
    return 2;
  }
  const HostOptions& options = parsed.options;
  HostSession session(options);
  switch (options.command) {
    case HostOptions::Command::kShare:
      return ShareCommand(session, options).Run();
    case HostOptions::Command::kGet:
      return GetCommand(session, options).Run();
    case HostOptions::Command::kHelp:
      break;
  }
  std::fputs(HostUsage(), stdout);
  return 0;
}

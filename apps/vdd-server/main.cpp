// vdd-server: the login service, the peer server and the UDP rendezvous and
// NAT-check servers, chosen by a configuration file. See docs/architecture.md, section "vdd-server".

#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include "ServerApp.h"
#include "ServerLog.h"

namespace {

constexpr const char* kUsage =
    "usage: vdd-server --config FILE\n"
    "       vdd-server --help\n"
    "\n"
    "Runs the roles that FILE enables: [login] (HTTPS login service),\n"
    "[peer] (TCP peer server), [rendezvous] (UDP login and keep-alive) and\n"
    "[natcheck] (UDP address check). See apps/vdd-server/example.ini.\n"
    "Prints one \"listening <role> <ip>:<port>\" line per role on stdout once\n"
    "bound (port 0 in FILE lets the system choose); logs go to stderr.\n";

// Each client is one descriptor; the soft limit (often 1024) is raised to
// the hard one so that max_connections can be reached.
void RaiseDescriptorLimit() {
  rlimit limit{};
  // Nothing to raise when the soft limit already equals the hard one. With soft 1024 and hard
  // 4096, the soft limit becomes 4096; if setrlimit fails, it stays as it was and startup goes on.
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  const rlim_t before = limit.rlim_cur;
  limit.rlim_cur = limit.rlim_max;
  if (setrlimit(RLIMIT_NOFILE, &limit) == 0)
    ServerLog::Line("server", "descriptor limit raised from {} to {}", before, limit.rlim_cur);
}

}  // namespace

int main(int argc, char** argv) {
  std::string config_path;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    // A --config without a value falls through to the error below; if it is given twice, the last
    // file wins.
    if (std::strcmp(argv[i], "--config") == 0 && i + 1 < argc) {
      config_path = argv[++i];
      continue;
    }
    std::fprintf(stderr, "vdd-server: unexpected argument '%s'\n%s", argv[i], kUsage);
    return 2;
  }
  if (config_path.empty()) {
    std::fprintf(stderr, "vdd-server: --config FILE is required\n%s", kUsage);
    return 2;
  }

  std::string error;
  auto config = LoadServerConfig(config_path, error);
  if (!config) {
    std::fprintf(stderr, "vdd-server: bad configuration %s: %s\n", config_path.c_str(), error.c_str());
    return 2;
  }

  // Without this, a write to a connection the other side has closed could end the whole process;
  // with the signal ignored, the write fails with EPIPE.
  std::signal(SIGPIPE, SIG_IGN);
  RaiseDescriptorLimit();
  ServerLog::ForwardLibraryRecords();
  // The hint 1 tells Asio that a single thread runs the loop.
  boost::asio::io_context io(1);
  ServerApp app(io, std::move(*config));
  if (!app.Start(error)) {
    std::fprintf(stderr, "vdd-server: cannot start: %s\n", error.c_str());
    return 1;
  }
  // Printed only after Start succeeded. The flush is needed because stdout to a pipe is buffered
  // and io.run() then blocks.
  for (const std::string& line : app.listening()) std::printf("%s\n", line.c_str());
  std::fflush(stdout);

  boost::asio::signal_set stop_signals(io, SIGINT, SIGTERM);
  stop_signals.async_wait([&io](const boost::system::error_code& wait_error, int signal) {
    if (!wait_error) ServerLog::Line("server", "signal {}, stopping", signal);
    io.stop();
  });
  io.run();
  app.Stop();
  // io.stop() can leave handlers queued, and run() returns at once until restart() is called. The
  // second run lets queued handlers, and those cancelled during Stop, finish while app still
  // exists.
  io.restart();
  io.run();
  return 0;
}

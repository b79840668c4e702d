/*
 * Runs a client binary as a child process and talks to it in text lines. The constructor spawns it
 * and keeps its pid and pipe ends, Command writes to its stdin, and WaitLine reads its stdout
 * through a buffer that outlives the call. WaitStatus pairs the two, and the destructor requests a
 * normal exit before resorting to a kill.
 */
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "../support/ChildSpawn.h"

// vdd-login-client (VDD_LOGIN_CLIENT_BINARY) as a child: commands to its
// stdin, lines from its stdout, its log records in `logFile`.
class ClientProcess {
 public:
  using Clock = std::chrono::steady_clock;

  ClientProcess(const std::string& urls, const std::string& caFile, const std::string& logFile) {
    test_support::ChildPipes child;
    // After a failed spawn the pid and both descriptors stay at -1, and started() returns false.
    if (!test_support::SpawnChild({VDD_LOGIN_CLIENT_BINARY, "--ls", urls, "--ca", caFile}, logFile, true, child))
      return;
    pid_ = child.pid;
    in_ = child.in;
    out_ = child.out;
  }
  ~ClientProcess() {
    Command("quit");
    if (in_ >= 0) close(in_);
    if (pid_ > 0) {
      const auto deadline = Clock::now() + std::chrono::seconds(5);
      // WNOHANG gives 0 while the child still runs. After 5 s it is killed, and the blocking
      // waitpid then reaps it.
      while (waitpid(pid_, nullptr, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
          kill(pid_, SIGKILL);
          waitpid(pid_, nullptr, 0);
          break;
        }
        usleep(10000);
      }
    }
    if (out_ >= 0) close(out_);
  }

  void Command(const std::string& line) {
    const std::string text = line + "\n";
    if (in_ >= 0 && write(in_, text.data(), text.size()) < 0) {
      close(in_);
      in_ = -1;
    }
  }

  // The next line starting with `prefix` (earlier lines are consumed), or
  // empty when none comes in time.
  std::string WaitLine(const std::string& prefix, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
      // Buffered lines are used up before polling; a line skipped here is gone for later waits
      // too.
      for (size_t end; (end = buffer_.find('\n')) != std::string::npos;) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        if (line.rfind(prefix, 0) == 0) return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return {};
      pollfd readable{out_, POLLIN, 0};
      if (poll(&readable, 1, static_cast<int>(left)) <= 0) continue;
      char chunk[4096];
      const ssize_t got = read(out_, chunk, sizeof chunk);
      if (got <= 0) return {};
      buffer_.append(chunk, static_cast<size_t>(got));
    }
  }

  // Asks for the status until `part` appears in it.
  bool WaitStatus(const std::string& part, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      Command("status");
      // This wait can outlast `limit` by about a second, and it discards event lines that precede
      // the status.
      if (WaitLine("status ", std::chrono::milliseconds(1000)).find(part) != std::string::npos) return true;
      usleep(100000);
    }
    return false;
  }

  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
};

#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "../support/ChildSpawn.h"

namespace netns_test {

// A child process whose stdout is read as lines (stderr goes to a file).
// Stopped with SIGTERM, then SIGKILL, by its own pid when it goes away.
class LineProcess {
 public:
  LineProcess() = default;
  LineProcess(const LineProcess&) = delete;
  LineProcess& operator=(const LineProcess&) = delete;
  ~LineProcess() { Stop(); }

  bool Start(std::vector<std::string> argv, const std::string& stderr_path) {
    test_support::ChildPipes child;
    if (!test_support::SpawnChild(std::move(argv), stderr_path, false, child)) return false;
    pid_ = child.pid;
    out_ = child.out;
    return true;
  }

  // Waits until a line starting with `prefix` has come (also one that came
  // before); the whole line, or empty after `limit` or the process's end.
  std::string WaitLine(const std::string& prefix, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      for (const std::string& line : lines_)
        if (line.rfind(prefix, 0) == 0) return line;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !ReadSome(static_cast<int>(left.count()))) return "";
    }
  }

  // Every line that came so far (after reading what is waiting).
  const std::vector<std::string>& Lines() {
    while (ReadSome(0)) {
    }
    return lines_;
  }

  void Stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      for (int i = 0; i < 300 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i) usleep(10000);
      if (waitpid(pid_, nullptr, WNOHANG) == 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
      }
      pid_ = -1;
    }
    if (out_ >= 0) close(out_);
    out_ = -1;
  }

 private:
  // False when nothing came within `timeout_ms` or the pipe closed.
  bool ReadSome(int timeout_ms) {
    if (out_ < 0) return false;
    pollfd fd{out_, POLLIN, 0};
    if (poll(&fd, 1, timeout_ms) <= 0) return false;
    char chunk[1024];
    const ssize_t n = read(out_, chunk, sizeof chunk);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<size_t>(n));
    size_t end;
    while ((end = buffer_.find('\n')) != std::string::npos) {
      lines_.push_back(buffer_.substr(0, end));
      buffer_.erase(0, end + 1);
    }
    return true;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffer_;
  std::vector<std::string> lines_;
};

}  // namespace netns_test

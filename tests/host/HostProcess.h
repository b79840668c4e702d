/*
 * Runs vdd-host as a child process and observes it from outside, through its exit status and the
 * files that receive its stdout and stderr. The constructor starts it, WaitForLine polls the
 * output until the child has got far enough, and Wait or Terminate collects the status. They share
 * pid_, which is -1 if the start failed or once Wait has collected the status.
 */
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../server/ServerProcess.h"

namespace host_test {

using Clock = std::chrono::steady_clock;

// A file that cannot be opened reads as an empty string, so output can be polled before the child
// has created it.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A port the system had free a moment ago on `address` (SOCK_DGRAM or SOCK_STREAM).
inline int FreePort(int type, const char* address) {
  const int fd = socket(AF_INET, type, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, address, &a.sin_addr);
  socklen_t length = sizeof a;
  int port = 0;
  // sin_port is still zero, so bind lets the kernel choose a port and getsockname reads it back.
  // If either call fails, the result is 0.
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) == 0)
    port = ntohs(a.sin_port);
  close(fd);
  return port;
}

// vdd-host as a child process; stdout and stderr go to files.
class HostProcess {
 public:
  HostProcess(const std::vector<std::string>& arguments, const std::string& outPath, const std::string& errPath,
              const std::string& documentsDir)
      : outPath_(outPath), errPath_(errPath) {
    std::vector<std::string> words{VDD_HOST_BINARY};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of words, so words must be complete before this loop:
    // adding to it later could move them. The same goes for env and envp.
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    // The game list is looked up under the user's documents: keep it in the test's folder.
    std::vector<std::string> env{"XDG_DOCUMENTS_DIR=" + documentsDir};
    // An inherited XDG_DOCUMENTS_DIR is left out, because with two entries of that name it would
    // be open which one the child reads.
    for (char** e = environ; *e; ++e)
      if (std::string(*e).rfind("XDG_DOCUMENTS_DIR=", 0) != 0) env.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Files rather than pipes: the child can never block on output that nobody has read yet.
    // O_TRUNC drops what an earlier run left.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // posix_spawn returns the error number itself. With pid_ at -1, Wait returns -1 at once,
    // Running is false and the destructor does nothing.
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~HostProcess() {
    if (pid_ > 0) {
      // SIGKILL cannot be caught, so destroying the object also serves as a sudden death without
      // any shutdown. The waitpid after it keeps a zombie from being left behind.
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // Two copies would both kill and reap the same process.
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  // True once a stdout line starts with `prefix`.
  bool WaitForLine(const std::string& prefix, std::chrono::milliseconds limit) const {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      std::istringstream lines(Output());
      for (std::string line; std::getline(lines, line);)
        if (line.rfind(prefix, 0) == 0) return true;
      if (!Running()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  // The exit status, or -1 when the process did not end in time (it is then killed).
  int Wait(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (pid_ > 0) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        // Once reaped, the number may be given to another process, so it must not be used for kill
        // or waitpid again.
        pid_ = -1;
        // A death by signal is reported as shells do it: SIGKILL (9) gives 137, which cannot be
        // mistaken for the -1 of a timeout.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (Clock::now() > deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }

  int Terminate(std::chrono::milliseconds limit) {
    if (pid_ > 0) kill(pid_, SIGTERM);
    return Wait(limit);
  }

  bool Running() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }
  std::string Output() const { return ReadFile(outPath_); }
  std::string Errors() const { return ReadFile(errPath_); }

 private:
  pid_t pid_ = -1;
  std::string outPath_;
  std::string errPath_;
};

}  // namespace host_test

#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "../support/ChildSpawn.h"

namespace server_test {

// A throw-away directory, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vdd-server-test-XXXXXX").string();
    path_ = mkdtemp(pattern.data()) ? pattern : "";
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  void Write(const std::string& name, const std::string& text) const { std::ofstream(File(name)) << text; }

 private:
  std::string path_;
};

// Runs a shell command (openssl); true when it exits 0.
inline bool Run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// A CA and a server certificate for 127.0.0.1 signed by it, in `dir`:
// ca.pem, server.pem, server.key.
inline bool MakeThrowAwayCertificates(const TempDir& dir) {
  const std::string d = dir.path();
  return Run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=vdd-test-ca -keyout " + d + "/ca.key -out " +
             d + "/ca.pem") &&
         Run("openssl req -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -keyout " + d + "/server.key -out " + d +
             "/server.csr") &&
         (dir.Write("san.ext", "subjectAltName=IP:127.0.0.1\n"), true) &&
         Run("openssl x509 -req -days 2 -in " + d + "/server.csr -CA " + d + "/ca.pem -CAkey " + d +
             "/ca.key -CAcreateserial -extfile " + d + "/san.ext -out " + d + "/server.pem");
}

// vdd-server as a child process. Its stdout is read for the "listening"
// lines; its stderr goes to a file.
class ServerProcess {
 public:
  ServerProcess() = default;
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;
  ~ServerProcess() { Stop(); }

  // Starts it and waits for `roles` listening lines, one per bound socket (or its exit).
  bool Start(const std::string& config_path, const std::string& stderr_path, int roles) {
    test_support::ChildPipes child;
    if (!test_support::SpawnChild({VDD_SERVER_BINARY, "--config", config_path}, stderr_path, false, child))
      return false;
    pid_ = child.pid;
    out_ = child.out;
    return ReadListening(roles);
  }

  // The port of "listening <role> ip:port", 0 when not seen.
  int Port(const std::string& role) const {
    const auto found = ports_.find(role);
    return found == ports_.end() ? 0 : found->second;
  }

  // Every "ip:port" the role listens on, in the order printed.
  std::vector<std::string> Addresses(const std::string& role) const {
    std::vector<std::string> found;
    for (const auto& [name, address] : addresses_)
      if (name == role) found.push_back(address);
    return found;
  }

  // Waits for the process to exit by itself; its exit code, or -1.
  int WaitExit(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      usleep(10000);
    }
    return -1;
  }

  bool running() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

  // SIGTERM, then SIGKILL after 3 s; the exit code of a clean exit, else -1.
  int Stop() {
    int code = -1;
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      code = WaitExit(std::chrono::milliseconds(3000));
      if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
      }
      pid_ = -1;
    }
    if (out_ >= 0) close(out_);
    out_ = -1;
    return code;
  }

 private:
  bool ReadListening(int roles) {
    std::string buffer;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (static_cast<int>(addresses_.size()) < roles && std::chrono::steady_clock::now() < deadline) {
      pollfd fd{out_, POLLIN, 0};
      if (poll(&fd, 1, 100) <= 0) continue;
      char chunk[512];
      const ssize_t n = read(out_, chunk, sizeof chunk);
      if (n <= 0) return false;
      buffer.append(chunk, static_cast<size_t>(n));
      size_t end;
      while ((end = buffer.find('\n')) != std::string::npos) {
        std::istringstream line(buffer.substr(0, end));
        buffer.erase(0, end + 1);
        std::string word, role, address;
        if (line >> word >> role >> address && word == "listening") {
          ports_.emplace(role, std::atoi(address.substr(address.rfind(':') + 1).c_str()));
          addresses_.emplace_back(role, address);
        }
      }
    }
    return static_cast<int>(addresses_.size()) >= roles;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  std::map<std::string, int> ports_;  // the first address of each role
  std::vector<std::pair<std::string, std::string>> addresses_;
};

}  // namespace server_test

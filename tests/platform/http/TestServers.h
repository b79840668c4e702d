#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// Real servers on loopback for the HTTP tests.

// A fresh folder under the temporary folder, removed with its contents.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path Write(const std::filesystem::path& relative, const std::string& bytes) const;

 private:
  std::filesystem::path path_;
};

// Runs a program (found on PATH, no shell) to its end; its exit status, or -1.
int RunProgram(const std::vector<std::string>& argv);

// A throw-away certificate authority and one server certificate it signed,
// for the names "vdd.test" and 127.0.0.1, made with the openssl command.
struct TestCa {
  std::filesystem::path caCert;
  std::filesystem::path serverCert;
  std::filesystem::path serverKey;
};
bool MakeTestCa(const std::filesystem::path& folder, TestCa& out);

// nginx as a child process on two free loopback ports: `httpPort` (plain)
// and `httpsPort` (TLS with the test CA's server certificate). The document
// root is www/ in the server's folder. The config's "http" block includes
// `locations`, written with the tokens {DIR} (the server's folder) replaced.
class NginxServer {
 public:
  NginxServer() = default;
  ~NginxServer();  // Stop
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  bool Start(const std::filesystem::path& folder, const TestCa& ca, const std::string& locations);
  void Stop();

  uint16_t httpPort() const { return httpPort_; }
  uint16_t httpsPort() const { return httpsPort_; }
  std::filesystem::path folder() const { return folder_; }
  std::string ReadFile(const std::string& relative) const;

 private:
  bool StartOnce(const TestCa& ca, const std::string& locations);

  std::filesystem::path folder_;
  pid_t pid_ = -1;
  uint16_t httpPort_ = 0;
  uint16_t httpsPort_ = 0;
};

// A loopback listener whose connections complete in the kernel and are
// never accepted nor answered.
class SilentServer {
 public:
  SilentServer();
  ~SilentServer();
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// A loopback port with nothing listening on it.
uint16_t ClosedLoopbackPort();

#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "PsTestClient.h"

namespace server_test {

// A blocking TCP connection to the peer server (5 s receive time-out) that
// speaks through a PsTestClient.
class PsTcpClient {
 public:
  explicit PsTcpClient(int port, const std::string& host = "127.0.0.1") {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    timeval timeout{5, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    connected_ = inet_pton(AF_INET, host.c_str(), &address.sin_addr) == 1 &&
                 connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~PsTcpClient() { close(fd_); }
  PsTcpClient(const PsTcpClient&) = delete;
  PsTcpClient& operator=(const PsTcpClient&) = delete;

  bool connected() const { return connected_; }

  bool SendRaw(const std::vector<uint8_t>& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }
  template <class Fields>
  bool Send(const Fields& fields) {
    return SendRaw(stream.Bytes(fields));
  }

  // Reads until `Fields` is the oldest packet; false on time-out or close.
  template <class Fields>
  bool Expect(Fields& out) {
    while (stream.queued() == 0) {
      if (!ReadSome()) return false;
    }
    return stream.Next(out);
  }

  // Waits up to `timeout_ms` for bytes and reads what came; false when the
  // connection closed or broke (not on a quiet wait).
  bool Poll(int timeout_ms) {
    pollfd fd{fd_, POLLIN, 0};
    if (poll(&fd, 1, timeout_ms) <= 0) return true;
    return ReadSome();
  }

  // True when the server closes the connection (within the time-out),
  // whatever it sent before.
  bool ClosedByServer() {
    for (;;) {
      uint8_t chunk[4096];
      const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
      if (n == 0) return true;
      if (n < 0) return errno == ECONNRESET;
    }
  }

  // C2PS_Connect, C2PS_Login as `id`, and the accepted login's two answers.
  bool LogIn(uint32_t id) {
    PS2C_ConnectFields connect;
    PS2C_LoginFields login;
    PS2C_SysConfigFields sys;
    if (!connected_ || !Send(C2PS_ConnectFields{}) || !Expect(connect) || !Send(LoginOf(id)) || !Expect(login) ||
        login.ui16Code != 0 || !Expect(sys))
      return false;
    last_login = login;
    last_sysconfig = sys.strSysConfig;
    return true;
  }

  bool HeartBit() {
    PS2C_HeartBitFields beat;
    return Send(C2PS_HeartBitFields{}) && Expect(beat);
  }

  PsTestClient stream;
  PS2C_LoginFields last_login;
  std::string last_sysconfig;

 private:
  bool ReadSome() {
    uint8_t chunk[65536];
    const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
    return n > 0 && stream.Receive(chunk, static_cast<size_t>(n));
  }

  int fd_ = -1;
  bool connected_ = false;
};

}  // namespace server_test

/*
 * Sends and receives raw IPv4 datagrams for tests, blocking no longer than a given time-out. The
 * constructor binds a port that stays the same for the object's life, so a server sees one steady
 * endpoint. Ask is a send followed by one receive, and it does not match the answer to the
 * request.
 */
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "HostPort.h"

namespace server_test {

// A plain UDP socket on one address, standing in for the client's socket.
class UdpTestSocket {
 public:
  struct Datagram {
    std::vector<uint8_t> bytes;
    HostPort from;
  };

  explicit UdpTestSocket(const std::string& host = "127.0.0.1") {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address = Address({host, 0});
    // Port 0 asks for any free port; getsockname then tells which one was given.
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
  }
  ~UdpTestSocket() { close(fd_); }
  // The object owns the descriptor; a copy would close it twice.
  UdpTestSocket(const UdpTestSocket&) = delete;
  UdpTestSocket& operator=(const UdpTestSocket&) = delete;

  uint16_t port() const { return port_; }

  bool SendTo(const std::vector<uint8_t>& bytes, const HostPort& to) {
    const sockaddr_in address = Address(to);
    return sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&address), sizeof address) ==
           static_cast<ssize_t>(bytes.size());
  }

  std::optional<Datagram> Receive(int timeout_ms) {
    pollfd fd{fd_, POLLIN, 0};
    if (poll(&fd, 1, timeout_ms) <= 0) return std::nullopt;
    // Larger than any UDP payload, so nothing is cut off.
    std::vector<uint8_t> bytes(65536);
    sockaddr_in from{};
    socklen_t size = sizeof from;
    const ssize_t n = recvfrom(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&from), &size);
    // Zero is a valid empty datagram, not a failure.
    if (n < 0) return std::nullopt;
    bytes.resize(static_cast<size_t>(n));
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
    return Datagram{std::move(bytes), {text, ntohs(from.sin_port)}};
  }

  // One request, the answer that came within the time-out.
  std::optional<Datagram> Ask(const std::vector<uint8_t>& bytes, const HostPort& to, int timeout_ms = 2000) {
    if (!SendTo(bytes, to)) return std::nullopt;
    // The sender may be anyone, so callers check `from` themselves.
    return Receive(timeout_ms);
  }

 private:
  static sockaddr_in Address(const HostPort& to) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(to.port);
    // Takes numeric IPv4 text only; host names are not looked up.
    inet_pton(AF_INET, to.host.c_str(), &address.sin_addr);
    return address;
  }

  int fd_ = -1;
  uint16_t port_ = 0;
};

}  // namespace server_test

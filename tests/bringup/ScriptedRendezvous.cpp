/*
 * Plays the server side of the UDP bring-up on a real socket, and gives tests a plain loopback
 * socket to stand in for another client. The scripted server binds first and then starts a thread
 * that polls, receives and answers each datagram to its sender until the destructor stops it. The
 * login list is shared between that thread and the test, so both sides take the mutex.
 */
#include "ScriptedRendezvous.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "UdpPacket.h"

ScriptedRendezvous::ScriptedRendezvous(const std::string& ip, uint16_t loginCode) : ip_(ip), loginCode_(loginCode) {
  fd_ = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  inet_pton(AF_INET, ip.c_str(), &address.sin_addr);
  socklen_t length = sizeof(address);
  // The port in the address is 0, so the system picks a free one and getsockname reads it back.
  if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port_ = ntohs(address.sin_port);
  // Started last, because Serve uses the descriptor set up above.
  thread_ = std::thread([this] { Serve(); });
}

ScriptedRendezvous::~ScriptedRendezvous() {
  stop_ = true;
  // Joined before the close, so the thread never polls a closed descriptor.
  thread_.join();
  if (fd_ >= 0) close(fd_);
}

std::vector<ScriptedRendezvous::Login> ScriptedRendezvous::logins() const {
  std::lock_guard lock(mutex_);
  // Returns a copy, which stays valid while the thread adds further logins.
  return logins_;
}

void ScriptedRendezvous::Serve() {
  std::vector<uint8_t> buffer(65536);
  while (!stop_) {
    pollfd readable{fd_, POLLIN, 0};
    // The 20 ms limit lets the loop notice stop_ when no traffic arrives.
    if (poll(&readable, 1, 20) <= 0) continue;
    sockaddr_in from{};
    socklen_t length = sizeof(from);
    const ssize_t n = recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
    // Four bytes are the length field and the command; anything shorter has no command to answer.
    if (n >= 4) Answer(buffer.data(), static_cast<size_t>(n), &from);
  }
}

void ScriptedRendezvous::Answer(const uint8_t* bytes, size_t length, const void* fromAddress) {
  const sockaddr_in& from = *static_cast<const sockaddr_in*>(fromAddress);
  char ip[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip);
  const std::string seenAs = std::string(ip) + ":" + std::to_string(ntohs(from.sin_port));

  R2L_HEADER header;
  header.parse(bytes + 2, length - 2);
  std::vector<uint8_t> reply;
  switch (header.ui16Command) {
    case ProtocolCommand::UdpLogin: {
      L2PS_UDP_LoginFields login;
      ReadMessage(header, login);
      {
        // Recorded before the reply goes out, so a client that has its answer is already in
        // logins(), even when the code refuses it.
        std::lock_guard lock(mutex_);
        logins_.push_back({login.ui32ClientId, login.strUdpTicket});
      }
      PS2L_UDP_LoginFields answer;
      answer.ui16Code = loginCode_;
      answer.strPublicIp = seenAs;
      reply = BuildMessage(answer);
      break;
    }
    case ProtocolCommand::UdpKeepAlive:
      reply = BuildMessage(PS2L_UDP_KeepAliveFields{});
      break;
    case ProtocolCommand::UdpGetSelfAddr: {
      ++addressQueries_;
      PS2L_UDP_GetSelfAddrFields answer;
      // Two servers reporting the same address and port to one socket is what the client takes for
      // a cone NAT.
      answer.strSelfAddr = seenAs;
      reply = BuildMessage(answer);
      break;
    }
    default:
      return;
  }
  sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&from), sizeof(from));
}

LoopbackUdpSocket::LoopbackUdpSocket() {
  fd_ = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port_ = ntohs(address.sin_port);
}

LoopbackUdpSocket::~LoopbackUdpSocket() {
  if (fd_ >= 0) close(fd_);
}

// An empty result means that nothing arrived within ms, or that receiving failed.
std::vector<uint8_t> LoopbackUdpSocket::Receive(int ms) {
  pollfd readable{fd_, POLLIN, 0};
  if (poll(&readable, 1, ms) <= 0) return {};
  std::vector<uint8_t> datagram(65536);
  const ssize_t n = recv(fd_, datagram.data(), datagram.size(), MSG_DONTWAIT);
  // Cut to the received size, so tests can compare the whole vector.
  datagram.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return datagram;
}


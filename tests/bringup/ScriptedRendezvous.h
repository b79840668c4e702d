#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A rendezvous or NAT-check server played by a plain UDP socket on its own
// thread: it answers L2PS_UDP_Login (with `loginCode`, and on 0 the sender's
// address as its public one), L2PS_UDP_KeepAlive and L2PS_UDP_GetSelfAddr
// (the sender's address), and records every login it got.
class ScriptedRendezvous {
 public:
  struct Login {
    uint32_t clientId;
    std::string ticket;
  };

  // `ip` is a loopback address, so that the NAT-check server can differ from
  // the rendezvous server in its host (127.0.0.2 beside 127.0.0.1).
  explicit ScriptedRendezvous(const std::string& ip, uint16_t loginCode = 0);
  ~ScriptedRendezvous();
  ScriptedRendezvous(const ScriptedRendezvous&) = delete;
  ScriptedRendezvous& operator=(const ScriptedRendezvous&) = delete;

  uint16_t port() const { return port_; }
  std::string address() const { return ip_ + ":" + std::to_string(port_); }
  std::vector<Login> logins() const;
  size_t addressQueries() const { return addressQueries_.load(); }

 private:
  void Serve();
  void Answer(const uint8_t* bytes, size_t length, const void* from);

  std::string ip_;
  uint16_t loginCode_;
  int fd_ = -1;
  uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::vector<Login> logins_;
  std::atomic<size_t> addressQueries_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A plain UDP socket on 127.0.0.1 playing another client.
class LoopbackUdpSocket {
 public:
  LoopbackUdpSocket();
  ~LoopbackUdpSocket();
  LoopbackUdpSocket(const LoopbackUdpSocket&) = delete;
  LoopbackUdpSocket& operator=(const LoopbackUdpSocket&) = delete;
  uint16_t port() const { return port_; }
  // The next datagram within `ms` of real time; empty when none came.
  std::vector<uint8_t> Receive(int ms);

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

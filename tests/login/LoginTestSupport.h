#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DAEvents.h"
#include "Protocol/ProtocolPacket.h"
#include "platform/lumen/Logger.h"
#include "platform/lumen/ProtoValue.h"

// Runs the calling thread's message loop until `done` holds or `ms` of real
// time have passed; returns the last value of `done`.
bool PumpUntil(const std::function<bool()>& done, uint32_t ms = 3000);
// Runs the loop for `ms` of real time.
void Pump(uint32_t ms);

// Every DA event posted while it is registered.
struct RecordedEvent {
  unsigned long id;
  unsigned int a;
  long b;
  ProtoValue value;
};
class EventRecorder final : public DAEventListener {
 public:
  void OnDAEvent(unsigned long id, unsigned int a, long b, const ProtoValue& value) override {
    events.push_back({id, a, b, value});
  }
  size_t Count(unsigned long id) const;
  std::vector<RecordedEvent> events;
};

// Log records, collected from any thread while registered.
class LogCapture : public ILogSink {
 public:
  LogCapture() { AddLogSink(this); }
  ~LogCapture() override { RemoveLogSink(this); }
  void Write(const LogEntry& entry) override;
  // Records whose text contains `part`.
  size_t Count(const std::wstring& part) const;
  std::vector<std::wstring> Texts(const std::wstring& part) const;

 private:
  mutable std::mutex mutex_;
  std::vector<LogEntry> entries_;
};

// The peer server's end of a loopback TCP connection, driven from the test
// thread: every wait pumps the client's loop, so both ends run on one thread.
class PeerEnd {
 public:
  explicit PeerEnd(int fd) : fd_(fd) {}
  PeerEnd(PeerEnd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  ~PeerEnd();
  bool Write(const std::vector<uint8_t>& bytes);
  // Reads exactly `count` bytes; fewer when the time is up or the client closed.
  std::vector<uint8_t> Read(size_t count, uint32_t ms = 3000);
  // True once the client has closed its end (end of stream).
  bool WaitClosed(uint32_t ms = 3000);
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_;
};

// A loopback listener for scripted peer servers.
class PeerListener {
 public:
  PeerListener();
  ~PeerListener();
  uint16_t port() const { return port_; }
  std::wstring address() const;  // L"127.0.0.1:port"
  // Accepts the next connection, pumping the client's loop while waiting.
  PeerEnd Accept(uint32_t ms = 3000);

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// A plain-HTTP server on loopback, on its own thread: answers every request
// with the next scripted body (the last one again once the script ends) and
// records the request targets ("/path?query").
class ScriptedHttpServer {
 public:
  explicit ScriptedHttpServer(std::vector<std::string> bodies);
  ~ScriptedHttpServer();
  std::wstring url(const std::string& path) const;
  std::vector<std::string> targets() const;

 private:
  void Serve();
  int fd_ = -1;
  uint16_t port_ = 0;
  std::vector<std::string> bodies_;
  mutable std::mutex mutex_;
  std::vector<std::string> targets_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A whole packet as the peer server sends it.
template <class Fields>
std::vector<uint8_t> ServerPacket(const Fields& fields) {
  return BuildMessage(fields);
}

// Decodes a whole received packet (length field included) into `out`.
template <class Fields>
bool DecodePacket(const std::vector<uint8_t>& bytes, Fields& out) {
  if (bytes.size() < 4) return false;
  R2L_HEADER header;
  if (!header.parse(bytes.data() + 2, bytes.size() - 2) || header.ui16Command != Fields::kCommand) return false;
  return ReadMessage(header, out);
}

// A packet's length from its first two bytes.
size_t PacketLength(const std::vector<uint8_t>& head);

std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts);

/*
 * Shared tools for tests that send real UDP datagrams over loopback and watch what the code under
 * test reports. Log records and events are both collected into lists that a test queries by count.
 * Only the log list is locked, as records may come from several threads; an event list needs its
 * callbacks and its readers to be on one thread. The socket class plays the far end, and the byte
 * readers at the bottom pick fields out of what it received.
 */
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "UdpSocketManagerEvents.h"
#include "platform/lumen/Logger.h"

// Captures log records from any thread.
class LogCapture : public ILogSink {
 public:
  // The log holds this object's address from here until the destructor removes it, so the object
  // cannot be copied.
  LogCapture() { AddLogSink(this); }
  ~LogCapture() override { RemoveLogSink(this); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  void Write(const LogEntry& entry) override {
    std::lock_guard lock(mutex_);
    entries_.push_back(entry);
  }
  // Records whose text equals `text` exactly (and whose level is `level`, when given).
  size_t Count(const std::wstring& text, int level = -1) const {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (const LogEntry& e : entries_) {
      if (e.text == text && (level < 0 || e.level == level)) ++n;
    }
    return n;
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<LogEntry> entries_;
};

// One event as the UI thread received it.
struct RecordedEvent {
  unsigned value = 0;
  eEventType type = EVT_PEER_CONNECTING;
  std::vector<uint8_t> payload;
  std::thread::id thread;
};

// Event callbacks are plain function pointers: each instance N records into its own list.
template <int N>
struct EventRecorder {
  // The list lives as long as the process, so events of an earlier test stay in it until a test
  // clears it.
  static std::vector<RecordedEvent>& events() {
    static std::vector<RecordedEvent> list;
    return list;
  }
  static void Record(unsigned value, eEventType type, utp_callback_data_ref payload) {
    RecordedEvent event{value, type, {}, std::this_thread::get_id()};
    // The bytes are copied, so the record does not depend on how long the callback's data lives. A
    // null payload is recorded as empty.
    if (payload && payload->data) event.payload.assign(payload->data.get(), payload->data.get() + payload->length);
    events().push_back(std::move(event));
  }
  static size_t CountOf(eEventType type, unsigned value) {
    size_t n = 0;
    for (const RecordedEvent& e : events()) n += (e.type == type && e.value == value) ? 1 : 0;
    return n;
  }
};

// A plain UDP socket on 127.0.0.1 playing a server or another client.
class PlainUdpSocket {
 public:
  struct Datagram {
    std::vector<uint8_t> bytes;
    sockaddr_in from{};
    uint16_t from_port() const { return ntohs(from.sin_port); }
  };

  PlainUdpSocket() {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, which getsockname then reads back.
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~PlainUdpSocket() { close(fd_); }
  PlainUdpSocket(const PlainUdpSocket&) = delete;
  PlainUdpSocket& operator=(const PlainUdpSocket&) = delete;

  uint16_t port() const { return port_; }

  // The next datagram, waiting up to `timeout_ms` of real time.
  std::optional<Datagram> Receive(int timeout_ms = 0) {
    pollfd watch{fd_, POLLIN, 0};
    if (poll(&watch, 1, timeout_ms) <= 0) return std::nullopt;
    Datagram datagram;
    datagram.bytes.resize(65536);
    socklen_t length = sizeof(datagram.from);
    // MSG_DONTWAIT keeps this from blocking if the datagram that poll announced is gone, for
    // example dropped for a bad checksum.
    const ssize_t n = recvfrom(fd_, datagram.bytes.data(), datagram.bytes.size(), MSG_DONTWAIT,
                               reinterpret_cast<sockaddr*>(&datagram.from), &length);
    // Zero is no failure: an empty datagram is returned with no bytes.
    if (n < 0) return std::nullopt;
    datagram.bytes.resize(static_cast<size_t>(n));
    return datagram;
  }
  // Every datagram already queued.
  std::vector<Datagram> Drain() {
    std::vector<Datagram> all;
    while (auto datagram = Receive(0)) all.push_back(std::move(*datagram));
    return all;
  }
  void SendTo(const std::vector<uint8_t>& bytes, uint16_t port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// The command of a datagram whose packet starts at `offset` (0 for servers, 4 for peers).
inline uint16_t CommandAt(const std::vector<uint8_t>& bytes, size_t offset) {
  if (bytes.size() < offset + 4) return 0;
  // Big-endian, after the two length bytes: 00 0A 04 01 at offset 0 gives 0x0401.
  return static_cast<uint16_t>(bytes[offset + 2] << 8 | bytes[offset + 3]);
}

inline uint32_t U32At(const std::vector<uint8_t>& bytes, size_t offset) {
  if (bytes.size() < offset + 4) return 0;
  // Shifted bytes are widened to unsigned first, since a promoted int would overflow for a top
  // byte of 0x80 or more. 00 00 03 E8 gives 1000.
  return uint32_t{bytes[offset]} << 24 | uint32_t{bytes[offset + 1]} << 16 | uint32_t{bytes[offset + 2]} << 8 |
         bytes[offset + 3];
}

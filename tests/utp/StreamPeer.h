#pragma once

// One side of a test transfer over a UTPSocket, written the way the UDP
// manager drives uTP: pulls its bytes through on_write as the window allows,
// writes again on CONNECT and WRITABLE, closes on EOF and on error, and checks
// every received byte against the sender's pattern without storing the stream.

#include <cstdint>
#include <vector>

#include "utp/utp.h"

namespace utp_sim {

// The byte at `offset` of the stream that the side with `stream_id` sends.
inline uint8_t PatternByte(uint32_t stream_id, uint64_t offset) {
  uint64_t x = (offset + 1) * 0x9E3779B97F4A7C15ull ^ (uint64_t{stream_id} << 17);
  x ^= x >> 31;
  return static_cast<uint8_t>(x >> 11);
}

class StreamPeer {
 public:
  // Sends `send_bytes` of its own pattern and expects `expect_bytes` of the
  // pattern of `peer_stream_id`. Closes once everything was taken, right away
  // with `close_when_sent`, else after the peer's end of stream.
  StreamPeer(uint32_t stream_id, uint64_t send_bytes, uint32_t peer_stream_id, uint64_t expect_bytes,
             bool close_when_sent = true);

  void Attach(UTPSocket* socket);  // installs the callbacks and SO_SNDBUF
  // An accepted socket is connected from the start: begin sending at once.
  void AttachAccepted(UTPSocket* socket) {
    Attach(socket);
    connected = true;
    Pump();
  }
  UTPSocket* socket() const { return socket_; }

  bool connected = false;
  bool eof = false;
  bool destroyed = false;
  int error = 0;
  uint64_t taken = 0;      // bytes handed to the layer
  uint64_t received = 0;   // bytes delivered in order
  uint64_t mismatches = 0; // delivered bytes that differ from the pattern
  uint64_t extra = 0;      // bytes delivered beyond what was expected
  std::vector<int> states;
  size_t send_buffer = 30000;
  size_t rb_size = 0;      // what get_rb_size reports

  bool Finished() const { return destroyed && received == expect_; }
  void Pump();
  void SendMore(uint64_t bytes) {
    send_total_ += bytes;
    Pump();
  }

 private:
  static void OnRead(void* self, const uint8_t* bytes, size_t count);
  static void OnWrite(void* self, uint8_t* bytes, size_t count);
  static size_t GetRbSize(void* self);
  static void OnState(void* self, int state);
  static void OnError(void* self, int code);

  uint32_t stream_id_;
  uint64_t send_total_;
  uint32_t peer_stream_id_;
  uint64_t expect_;
  bool close_when_sent_;
  bool close_requested_ = false;
  UTPSocket* socket_ = nullptr;
};

}  // namespace utp_sim

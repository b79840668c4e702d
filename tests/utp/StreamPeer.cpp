/*
 * Drives one side of a transfer from the layer's callbacks. Pump offers the unsent bytes, OnWrite
 * fills the layer's buffer from the pattern, and OnState calls Pump again whenever sending or
 * closing may have become possible. The offsets taken and received stand in for stored data: each
 * pattern byte is computed from its position.
 */
#include "StreamPeer.h"

namespace utp_sim {

StreamPeer::StreamPeer(uint32_t stream_id, uint64_t send_bytes, uint32_t peer_stream_id, uint64_t expect_bytes,
                       bool close_when_sent)
    : stream_id_(stream_id),
      send_total_(send_bytes),
      peer_stream_id_(peer_stream_id),
      expect_(expect_bytes),
      close_when_sent_(close_when_sent) {}

void StreamPeer::Attach(UTPSocket* socket) {
  static const UTPFunctionTable functions = {&OnRead, &OnWrite, &GetRbSize, &OnState, &OnError, nullptr};
  socket_ = socket;
  UTP_SetCallbacks(socket, &functions, this);
  UTP_SetSockopt(socket, SO_SNDBUF, static_cast<int>(send_buffer));
}

void StreamPeer::Pump() {
  if (socket_ == nullptr || close_requested_) return;
  const uint64_t left = send_total_ - taken;
  // OnWrite moves taken forward, so the test below reads it afresh instead of relying on left. On
  // false the attempt ends here, and a later WRITABLE resumes it.
  if (left > 0 && !UTP_Write(socket_, static_cast<size_t>(left))) return;
  if (taken == send_total_ && (close_when_sent_ || eof)) {
    // Set before the call, so a callback that reaches Pump or OnError meanwhile does not close a
    // second time.
    close_requested_ = true;
    UTP_Close(socket_);
  }
}

void StreamPeer::OnRead(void* self, const uint8_t* bytes, size_t count) {
  auto* p = static_cast<StreamPeer*>(self);
  for (size_t i = 0; i < count; ++i) {
    // With 3 bytes expected and 5 delivered, offsets 3 and 4 count as extra and are not compared
    // with the pattern.
    if (p->received >= p->expect_) {
      ++p->extra;
    } else if (bytes[i] != PatternByte(p->peer_stream_id_, p->received)) {
      ++p->mismatches;
    }
    ++p->received;
  }
}

void StreamPeer::OnWrite(void* self, uint8_t* bytes, size_t count) {
  auto* p = static_cast<StreamPeer*>(self);
  for (size_t i = 0; i < count; ++i) bytes[i] = PatternByte(p->stream_id_, p->taken + i);
  p->taken += count;
}

size_t StreamPeer::GetRbSize(void* self) { return static_cast<StreamPeer*>(self)->rb_size; }

void StreamPeer::OnState(void* self, int state) {
  auto* p = static_cast<StreamPeer*>(self);
  p->states.push_back(state);
  switch (state) {
    case UTP_STATE_CONNECT:
      p->connected = true;
      p->Pump();
      break;
    case UTP_STATE_WRITABLE:
      p->Pump();
      break;
    case UTP_STATE_EOF:
      // Like the UDP manager: the peer is done, so close (once our own bytes are out).
      p->eof = true;
      p->Pump();
      break;
    case UTP_STATE_DESTROY:
      p->destroyed = true;
      // From here on Pump returns at its first test, so a late SendMore does not touch the socket.
      p->socket_ = nullptr;
      break;
    default:
      break;
  }
}

void StreamPeer::OnError(void* self, int code) {
  auto* p = static_cast<StreamPeer*>(self);
  p->error = code;
  if (!p->close_requested_ && p->socket_ != nullptr) {
    p->close_requested_ = true;
    UTP_Close(p->socket_);
  }
}

}  // namespace utp_sim

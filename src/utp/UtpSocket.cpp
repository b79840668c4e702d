// The public entry points on sockets, and the transitions every half of the
// core shares: reporting a state, failing with an error, being destroyed.

#include <algorithm>
#include <cstring>

#include "utp/UtpInternal.h"

namespace utp {

void ReportState(UTPSocket& s, int state) {
  s.reported_state = state;
  if (s.callbacks.on_state) s.callbacks.on_state(s.userdata, state);
}

void Fail(UTPSocket& s, int error) {
  // Nobody will close a socket that was closed already or never taken (no
  // error callback): it is finished here.
  if (s.closed_by_app || s.callbacks.on_error == nullptr) {
    Destroy(s);
    return;
  }
  s.state = ConnState::Failed;
  s.rto_deadline_us = 0;
  s.ack_due_us = 0;
  if (s.callbacks.on_error) s.callbacks.on_error(s.userdata, error);
}

void Destroy(UTPSocket& s) {
  if (s.unlinked) return;
  s.state = ConnState::Destroying;
  Unlink(s);
  ReportState(s, UTP_STATE_DESTROY);
}

uint8_t AdvertisedWindow(const UTPSocket& s) {
  size_t used = s.held_bytes;
  if (s.callbacks.get_rb_size) used += s.callbacks.get_rb_size(s.userdata);
  return EncodeWindow(s.recv_buffer - std::min(s.recv_buffer, used));
}

}  // namespace utp

using namespace utp;

UTPSocket* UTP_Create(UTPContext* context, uint32_t seed, const sockaddr* to, socklen_t tolen) {
  if (context == nullptr || seed == 0 || seed == UINT32_MAX || to == nullptr ||
      tolen < static_cast<socklen_t>(sizeof(sockaddr_in)) || to->sa_family != AF_INET)
    return nullptr;
  sockaddr_in peer{};
  std::memcpy(&peer, to, sizeof(peer));
  if (context->by_recv_id.contains(SocketKey{peer.sin_addr.s_addr, peer.sin_port, seed})) return nullptr;
  EntryScope scope(*context);
  UTPSocket* s = NewSocket(*context, peer, seed, seed + 1);
  s->seed = seed;
  return s;
}

void UTP_SetCallbacks(UTPSocket* socket, const UTPFunctionTable* functions, void* userdata) {
  socket->callbacks = functions ? *functions : UTPFunctionTable{};
  socket->userdata = userdata;
}

bool UTP_SetSockopt(UTPSocket* socket, int option, int value) {
  if (value <= 0) return false;
  if (option == SO_SNDBUF) {
    socket->send_buffer = static_cast<size_t>(value);
    return true;
  }
  if (option == SO_RCVBUF) {
    socket->recv_buffer = static_cast<size_t>(value);
    return true;
  }
  return false;
}

void UTP_Connect(UTPSocket* socket) {
  if (socket->state != ConnState::Idle) return;
  EntryScope scope(*socket->context);
  socket->state = ConnState::SynSent;
  socket->next_seq = static_cast<uint16_t>(NextRandom(*socket->context));
  socket->seq_base = socket->next_seq;
  socket->rto_ms = kInitialRtoMs;
  SendSyn(*socket);
}

bool UTP_Write(UTPSocket* socket, size_t bytes) {
  EntryScope scope(*socket->context);
  return WriteData(*socket, bytes);
}

void UTP_Close(UTPSocket* socket) {
  EntryScope scope(*socket->context);
  switch (socket->state) {
    case ConnState::SynSent:
      // The other side may have accepted the SYN already: a RESET (carrying
      // its send id, which is our receive id) ends its half of the
      // connection instead of leaving it open until its own time-outs.
      SendResetTo(*socket->context, socket->peer, socket->key.id, socket->ack_nr);
      socket->state = ConnState::Destroying;
      break;
    case ConnState::Idle:
    case ConnState::Failed:
      // Nothing to finish: DESTROY follows from the next UTP_CheckTimeouts.
      socket->state = ConnState::Destroying;
      break;
    case ConnState::Connected:
      if (socket->closed_by_app) return;
      socket->closed_by_app = true;
      SendPending(*socket);
      break;
    case ConnState::Destroying:
      break;
  }
}

bool UTP_GetPeerName(const UTPSocket* socket, sockaddr* address, socklen_t* length) {
  if (address == nullptr || length == nullptr || *length < static_cast<socklen_t>(sizeof(sockaddr_in))) return false;
  std::memcpy(address, &socket->peer, sizeof(socket->peer));
  *length = sizeof(socket->peer);
  return true;
}

uint32_t UTP_GetSeed(const UTPSocket* socket) { return socket->seed; }
uint32_t UTP_GetRecvId(const UTPSocket* socket) { return socket->key.id; }
uint32_t UTP_GetSendId(const UTPSocket* socket) { return socket->send_id; }
int UTP_GetState(const UTPSocket* socket) { return socket->reported_state; }
size_t UTP_GetBytesInFlight(const UTPSocket* socket) { return socket->bytes_in_flight; }
size_t UTP_GetSendWindow(const UTPSocket* socket) { return SendWindow(*socket); }
uint32_t UTP_GetRttMs(const UTPSocket* socket) { return socket->rtt.RttMs(); }
UTPContext* UTP_GetContext(const UTPSocket* socket) { return socket->context; }

// The endpoint side of the layer: the table of sockets keyed by peer address
// and receive id, the routing of incoming datagrams, SYN acceptance with its
// cap on half-open sockets, and the bounded memory of RESETs answered.

#include <arpa/inet.h>

#include <cstring>
#include <random>

#include "platform/win/Clock.h"
#include "utp/UtpInternal.h"

using namespace utp;

namespace utp {

std::unique_ptr<uint8_t[]> BufferPool::Take(size_t size) {
  if (size != size_) Reset(size);
  if (free_.empty()) return std::make_unique_for_overwrite<uint8_t[]>(size);
  auto b = std::move(free_.back());
  free_.pop_back();
  return b;
}

void BufferPool::Give(std::unique_ptr<uint8_t[]> buffer, size_t size) {
  if (!buffer || size != size_ || free_.size() >= kBufferPoolLimit) return;
  free_.push_back(std::move(buffer));
}

void BufferPool::Reset(size_t size) {
  free_.clear();
  size_ = size;
}

uint32_t NextRandom(UTPContext& ctx) {
  if (ctx.random) return ctx.random(ctx.random_userdata);
  // xorshift64*: plenty for sequence numbers, which only need to differ.
  uint64_t x = ctx.random_state;
  x ^= x >> 12;
  x ^= x << 25;
  x ^= x >> 27;
  ctx.random_state = x;
  return static_cast<uint32_t>((x * 0x2545F4914F6CDD1Dull) >> 32);
}

UTPSocket* NewSocket(UTPContext& ctx, const sockaddr_in& peer, uint32_t recv_id, uint32_t send_id) {
  auto owned = std::make_unique<UTPSocket>();
  UTPSocket* s = owned.get();
  s->context = &ctx;
  s->peer = peer;
  s->key = SocketKey{peer.sin_addr.s_addr, peer.sin_port, recv_id};
  s->send_id = send_id;
  s->cwnd.SetPacketBytes(ctx.packet_size - kHeaderSize);
  s->index = ctx.sockets.size();
  s->last_recv_us = ctx.now_us;
  s->last_progress_us = ctx.now_us;
  ctx.sockets.push_back(std::move(owned));
  ctx.by_recv_id[s->key] = s;
  return s;
}

void ListForAck(UTPSocket& s) {
  if (s.ack_listed) return;
  s.ack_listed = true;
  s.context->ack_pending.push_back(&s);
}

EntryScope::EntryScope(UTPContext& ctx) : ctx_(ctx) {
  ++ctx_.depth;
  ctx_.now_us = GetMonotonicMicros();
}

EntryScope::~EntryScope() {
  if (--ctx_.depth == 0) ctx_.graveyard.clear();
}

// Unlinks a destroyed socket from every table; the outermost EntryScope frees it.
void Unlink(UTPSocket& s) {
  UTPContext& ctx = *s.context;
  auto it = ctx.by_recv_id.find(s.key);
  if (it != ctx.by_recv_id.end() && it->second == &s) ctx.by_recv_id.erase(it);
  if (s.half_open) {
    s.half_open = false;
    --ctx.half_open;
  }
  if (s.ack_listed) {
    std::erase(ctx.ack_pending, &s);
    s.ack_listed = false;
  }
  for (auto& p : s.out) ctx.pool.Give(std::move(p.buffer), ctx.packet_size);
  s.unlinked = true;
  const size_t i = s.index;
  ctx.graveyard.push_back(std::move(ctx.sockets[i]));
  if (i + 1 != ctx.sockets.size()) {
    ctx.sockets[i] = std::move(ctx.sockets.back());
    ctx.sockets[i]->index = i;
  }
  ctx.sockets.pop_back();
}

}  // namespace utp

namespace {

bool ToIpv4(const sockaddr* address, socklen_t length, sockaddr_in& out) {
  if (address == nullptr || length < static_cast<socklen_t>(sizeof(sockaddr_in)) || address->sa_family != AF_INET)
    return false;
  std::memcpy(&out, address, sizeof(out));
  return true;
}

// Answers a packet for a connection we do not know with a RESET, unless the
// same one was answered within the last 10 s or the memory is full.
void AnswerUnknown(UTPContext& ctx, const sockaddr_in& from, const PacketHeader& h) {
  while (!ctx.reset_order.empty() && ctx.reset_order.front().second <= ctx.now_us) {
    ctx.reset_memory.erase(ctx.reset_order.front().first);
    ctx.reset_order.pop_front();
  }
  const SocketKey key{from.sin_addr.s_addr, from.sin_port, h.connection_id};
  if (ctx.reset_memory.contains(key) || ctx.reset_memory.size() >= kResetMemoryEntries) {
    ++ctx.stats.reset_suppressed;
    return;
  }
  const uint64_t until = ctx.now_us + kResetMemoryUs;
  ctx.reset_memory.emplace(key, until);
  ctx.reset_order.emplace_back(key, until);
  ++ctx.stats.reset_sent;
  SendResetTo(ctx, from, h.connection_id, h.seq_nr);
}

// A RESET carries the id its sender received from us, which is our send id;
// our receive id differs from it by one in one direction or the other.
UTPSocket* FindForReset(UTPContext& ctx, const sockaddr_in& from, uint32_t id) {
  for (uint32_t candidate : {id - 1, id + 1}) {
    auto it = ctx.by_recv_id.find(SocketKey{from.sin_addr.s_addr, from.sin_port, candidate});
    if (it != ctx.by_recv_id.end() && it->second->send_id == id) return it->second;
  }
  return nullptr;
}

void AcceptSyn(UTPContext& ctx, UTPGotIncomingConnection incoming, void* incoming_userdata,
               const sockaddr_in& from, const ParsedPacket& packet) {
  const uint32_t seed = packet.header.connection_id;
  const uint32_t recv_id = seed + 1;
  auto it = ctx.by_recv_id.find(SocketKey{from.sin_addr.s_addr, from.sin_port, recv_id});
  if (it != ctx.by_recv_id.end()) {
    UTPSocket& s = *it->second;
    // The caller did not see our SYN-ACK: answer again. Anything else with
    // this key is some other connection, and the SYN is ignored.
    if (s.incoming && s.send_id == seed && s.ack_nr == packet.header.seq_nr) {
      ++ctx.stats.syn_duplicate;
      SendState(s, /*syn_ack=*/true);
    }
    return;
  }
  if (recv_id == 0 || ctx.half_open >= kMaxHalfOpen || ctx.sockets.size() >= kMaxSockets) {
    ++ctx.stats.syn_dropped_full;
    return;
  }
  UTPSocket* s = NewSocket(ctx, from, recv_id, seed);
  s->seed = seed;
  s->incoming = true;
  s->half_open = true;
  ++ctx.half_open;
  s->state = ConnState::Connected;
  s->reported_state = UTP_STATE_CONNECT;
  s->ack_nr = packet.header.seq_nr;
  s->next_seq = static_cast<uint16_t>(NextRandom(ctx));
  s->seq_base = s->next_seq;
  s->first_seq = s->next_seq;
  s->peer_window = size_t{packet.header.window} * kWindowUnit;
  ++ctx.stats.syn_accepted;
  ProcessPacket(*s, packet);  // timestamps of the SYN
  SendState(*s, /*syn_ack=*/true);
  if (incoming) incoming(incoming_userdata, s);
}

}  // namespace

UTPContext* UTP_CreateContext(SendToProc send, void* userdata) {
  if (send == nullptr) return nullptr;
  auto* ctx = new UTPContext;
  ctx->send = send;
  ctx->userdata = userdata;
  std::random_device device;
  ctx->random_state = (uint64_t{device()} << 32 | device()) | 1;
  ctx->pool.Reset(ctx->packet_size);
  return ctx;
}

void UTP_DestroyContext(UTPContext* context) { delete context; }

void UTP_SetRandomSource(UTPContext* context, UTPRandomProc random, void* userdata) {
  context->random = random;
  context->random_userdata = userdata;
}

void UTP_SetPacketSize(UTPContext* context, size_t bytes) {
  if (bytes < 150) bytes = 150;
  if (bytes > 65000) bytes = 65000;
  // Buffers already in the rings keep their size; only an empty context may change it.
  if (!context->sockets.empty()) return;
  context->packet_size = bytes;
  context->pool.Reset(bytes);
}

void UTP_SetAckAtBatchEnd(UTPContext* context, bool enabled) { context->ack_at_batch_end = enabled; }

const UTPContextStats& UTP_GetContextStats(const UTPContext* context) { return context->stats; }

size_t UTP_GetSocketCount(const UTPContext* context) { return context->sockets.size(); }

bool UTP_IsIncomingUTP(UTPContext* ctx, UTPGotIncomingConnection incoming, void* incoming_userdata,
                       const uint8_t* bytes, size_t count, const sockaddr* from, socklen_t fromlen) {
  ++ctx->stats.received;
  sockaddr_in peer{};
  ParsedPacket packet;
  if (bytes == nullptr || !ToIpv4(from, fromlen, peer) || !ParsePacket({bytes, count}, packet)) {
    ++ctx->stats.not_utp;
    return false;
  }
  EntryScope scope(*ctx);
  const PacketHeader& h = packet.header;
  if (h.type == ST_SYN) {
    AcceptSyn(*ctx, incoming, incoming_userdata, peer, packet);
  } else if (h.type == ST_RESET) {
    if (UTPSocket* s = FindForReset(*ctx, peer, h.connection_id)) {
      ++ctx->stats.delivered;
      ProcessPacket(*s, packet);
    }
  } else {
    auto it = ctx->by_recv_id.find(SocketKey{peer.sin_addr.s_addr, peer.sin_port, h.connection_id});
    if (it != ctx->by_recv_id.end()) {
      ++ctx->stats.delivered;
      ProcessPacket(*it->second, packet);
    } else {
      AnswerUnknown(*ctx, peer, h);
    }
  }
  return true;
}

void UTP_IssueDeferredAcks(UTPContext* ctx) {
  EntryScope scope(*ctx);
  // SendState takes each socket off the list; walk a copy.
  std::vector<UTPSocket*> due;
  due.swap(ctx->ack_pending);
  for (UTPSocket* s : due) {
    s->ack_listed = false;
    if (s->ack_due_us != 0 && !s->unlinked) SendState(*s);
  }
}

void UTP_CheckTimeouts(UTPContext* ctx) {
  EntryScope scope(*ctx);
  // Sockets may be destroyed while walking: walk by index and re-read the size.
  for (size_t i = 0; i < ctx->sockets.size(); ++i) {
    UTPSocket* s = ctx->sockets[i].get();
    CheckSocketTimers(*s);
    if (s->unlinked) --i;  // its slot now holds the socket that was last
  }
}

// The sending half of a connection: packets taken from the application
// through on_write, retransmission of what is declared lost, acknowledgements,
// and the timers (RTO with back-off, delayed ACK, keep-alive, zero-window probe).

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "utp/UtpInternal.h"

namespace utp {
namespace {

constexpr size_t kSynExtension = 2 + kExtensionBitsSize;
constexpr size_t kSackBytes = 4;

PacketHeader HeaderFor(const UTPSocket& s, uint8_t type, uint16_t seq) {
  PacketHeader h;
  h.connection_id = s.send_id;
  StampTime(h, s.context->now_us);
  h.ts_difference = s.reply_micro;
  h.window = AdvertisedWindow(s);
  h.type = type;
  h.seq_nr = seq;
  h.ack_nr = s.ack_nr;
  return h;
}

void WriteExtensionBits(uint8_t* out) {
  out[0] = EXT_NONE;
  out[1] = kExtensionBitsSize;
  std::memset(out + 2, 0, kExtensionBitsSize);
}

void AckSent(UTPSocket& s) {
  s.ack_due_us = 0;
  s.unacked_bytes = 0;
}

// Makes room in the send ring for one more packet; false when the number of
// packets in flight is at its limit.
bool EnsureOutRoom(UTPSocket& s) {
  const uint16_t outstanding = SeqDistance(s.seq_base, s.next_seq);
  if (outstanding >= kMaxPacketsInFlight) return false;
  if (outstanding < s.out.size()) return true;
  std::vector<OutPacket> grown(std::max<size_t>(16, s.out.size() * 2));
  for (uint16_t i = 0; i < outstanding; ++i) {
    const uint16_t seq = static_cast<uint16_t>(s.seq_base + i);
    grown[seq & (grown.size() - 1)] = std::move(OutSlot(s, seq));
  }
  s.out = std::move(grown);
  return true;
}

OutPacket& NewPacket(UTPSocket& s, uint8_t type, uint16_t payload) {
  OutPacket& p = OutSlot(s, s.next_seq);
  p.buffer = s.context->pool.Take(s.context->packet_size);
  p.payload = payload;
  p.type = type;
  p.transmissions = 0;
  p.in_use = true;
  p.acked = false;
  p.need_resend = false;
  return p;
}

void OnTimeout(UTPSocket& s) {
  UTPContext& ctx = *s.context;
  ++ctx.stats.timeouts;
  s.rto_deadline_us = 0;
  if (s.state == ConnState::SynSent) {
    OutPacket& syn = OutSlot(s, s.seq_base);
    if (syn.transmissions >= 2) {
      Fail(s, ETIMEDOUT);
      return;
    }
    s.rto_ms = kSynRetryRtoMs;
    TransmitPacket(s, syn, s.seq_base);
    return;
  }
  // Give up once the back-off would pass 30 s with the peer silent. A peer
  // that is still heard from is reachable over a lossy path: keep trying at
  // 30 s, but not for longer than a minute without any acknowledgement.
  const bool peer_heard = s.last_recv_us > s.last_timeout_us;
  s.last_timeout_us = ctx.now_us;
  if (s.rto_ms * 2 > kMaxRtoMs &&
      (!peer_heard || ctx.now_us - s.last_progress_us >= kNoProgressTimeoutUs)) {
    Fail(s, ETIMEDOUT);
    return;
  }
  s.rto_ms = std::min(s.rto_ms * 2, kMaxRtoMs);
  // Everything unacknowledged is lost; start again from one packet.
  for (uint16_t seq = s.seq_base; seq != s.next_seq; ++seq) {
    OutPacket& p = OutSlot(s, seq);
    if (p.acked || p.need_resend || p.transmissions == 0) continue;
    p.need_resend = true;
    ++s.lost_count;
  }
  s.bytes_in_flight = 0;
  s.cwnd.OnTimeout();
  s.dup_acks = 0;
  s.in_recovery = true;
  s.loss_recovery_end = s.next_seq;
  SendPending(s);
  // The oldest packet goes twice: on a lossy path one lost copy (or one lost
  // acknowledgement) no longer costs a whole doubled time-out.
  OutPacket& oldest = OutSlot(s, s.seq_base);
  if (oldest.in_use && !oldest.acked && !oldest.need_resend && oldest.sent_at_us == ctx.now_us) {
    s.bytes_in_flight -= oldest.payload;
    TransmitPacket(s, oldest, s.seq_base);
  }
  if (s.rto_deadline_us == 0 && s.seq_base != s.next_seq) s.rto_deadline_us = ctx.now_us + uint64_t{s.rto_ms} * 1000;
}

void CheckZeroWindow(UTPSocket& s) {
  const bool wants_to_send = s.write_blocked || s.lost_count > 0;
  if (s.peer_window != 0 || !wants_to_send || s.probe_allowed) {
    s.zero_window_since_us = 0;
    return;
  }
  const uint64_t now = s.context->now_us;
  if (s.zero_window_since_us == 0) {
    s.zero_window_since_us = now;
  } else if (now - s.zero_window_since_us >= kZeroWindowProbeUs) {
    // One packet may go, to learn whether the window opened.
    s.probe_allowed = true;
    SendPending(s);
    MaybeReportWritable(s);
  }
}

}  // namespace

OutPacket& OutSlot(UTPSocket& s, uint16_t seq) { return s.out[seq & (s.out.size() - 1)]; }

size_t MaxPayload(const UTPSocket& s) { return s.context->packet_size - kHeaderSize; }

size_t SendWindow(const UTPSocket& s) {
  const size_t peer = (s.peer_window == 0 && s.probe_allowed) ? MaxPayload(s) : s.peer_window;
  return std::min({s.cwnd.Bytes(), peer, s.send_buffer});
}

bool CanSend(const UTPSocket& s, size_t payload) {
  if (SeqDistance(s.seq_base, s.next_seq) >= kMaxPacketsInFlight) return false;
  const size_t window = SendWindow(s);
  if (window == 0) return false;
  // A window smaller than one packet still lets one packet travel at a time.
  return s.bytes_in_flight == 0 || s.bytes_in_flight + payload <= window;
}

void SendDatagram(UTPSocket& s, const uint8_t* bytes, size_t count, int overhead_type) {
  UTPContext& ctx = *s.context;
  ++ctx.stats.sent;
  s.last_send_us = ctx.now_us;
  ctx.send(ctx.userdata, bytes, count, reinterpret_cast<const sockaddr*>(&s.peer), sizeof(s.peer));
  if (s.callbacks.on_overhead) {
    const size_t overhead = overhead_type == UTP_OVERHEAD_HEADER ? kHeaderSize : count;
    s.callbacks.on_overhead(s.userdata, true, overhead, overhead_type);
  }
}

void TransmitPacket(UTPSocket& s, OutPacket& p, uint16_t seq) {
  UTPContext& ctx = *s.context;
  PacketHeader h = HeaderFor(s, p.type, seq);
  size_t length = kHeaderSize + p.payload;
  if (p.type == ST_SYN) {
    // The SYN names our receive id and acknowledges nothing.
    h.connection_id = s.key.id;
    h.ack_nr = 0;
    h.extension = EXT_BITS;
    WriteExtensionBits(p.buffer.get() + kHeaderSize);
    length = kHeaderSize + kSynExtension;
  } else {
    AckSent(s);
  }
  WriteHeader(h, p.buffer.get());
  const bool resend = p.transmissions > 0;
  if (resend) ++ctx.stats.retransmits;
  if (p.transmissions < 255) ++p.transmissions;
  p.sent_at_us = ctx.now_us;
  p.sent_before = s.next_seq;
  if (p.need_resend) {
    p.need_resend = false;
    --s.lost_count;
  }
  s.bytes_in_flight += p.payload;
  if (s.rto_deadline_us == 0) s.rto_deadline_us = ctx.now_us + uint64_t{s.rto_ms} * 1000;
  if (s.peer_window == 0 && s.probe_allowed) s.probe_allowed = false;  // the probe is out
  const int overhead = p.type == ST_DATA ? (resend ? UTP_OVERHEAD_RETRANSMIT : UTP_OVERHEAD_HEADER)
                                         : UTP_OVERHEAD_CONTROL;
  SendDatagram(s, p.buffer.get(), length, overhead);
}

void SendSyn(UTPSocket& s) {
  EnsureOutRoom(s);
  OutPacket& syn = NewPacket(s, ST_SYN, 0);
  const uint16_t seq = s.next_seq++;
  TransmitPacket(s, syn, seq);
}

//  STATE: header, then either the extension bits (SYN-ACK) or, while packets
//  are held out of order, a 4-byte selective ACK.
void SendState(UTPSocket& s, bool syn_ack, bool keep_alive) {
  uint8_t buffer[kHeaderSize + kSynExtension];
  // A repeated SYN-ACK must name the first sequence number again, whatever
  // was sent since: the caller has not seen any of it.
  PacketHeader h = HeaderFor(s, ST_STATE, syn_ack ? s.first_seq : s.next_seq);
  size_t length = kHeaderSize;
  if (keep_alive) h.ack_nr = static_cast<uint16_t>(s.ack_nr - 1);
  if (syn_ack) {
    h.extension = EXT_BITS;
    WriteExtensionBits(buffer + kHeaderSize);
    length += kSynExtension;
  } else if (s.held_count > 0 && !keep_alive) {
    h.extension = EXT_SACK;
    uint8_t* sack = buffer + kHeaderSize;
    sack[0] = EXT_NONE;
    sack[1] = kSackBytes;
    std::memset(sack + 2, 0, kSackBytes);
    const size_t mask = s.held.size() - 1;
    for (size_t i = 0; i < kSackBytes * 8; ++i) {
      const uint16_t seq = static_cast<uint16_t>(s.ack_nr + 2 + i);
      const HeldPacket& held = s.held[seq & mask];
      if (held.present && held.seq == seq) sack[2 + i / 8] |= static_cast<uint8_t>(1u << (i % 8));
    }
    length += 2 + kSackBytes;
  }
  WriteHeader(h, buffer);
  AckSent(s);
  SendDatagram(s, buffer, length, UTP_OVERHEAD_ACK);
}

void SendResetTo(UTPContext& ctx, const sockaddr_in& to, uint32_t connection_id, uint16_t ack_nr) {
  uint8_t buffer[kHeaderSize];
  PacketHeader h;
  h.connection_id = connection_id;
  StampTime(h, ctx.now_us);
  h.type = ST_RESET;
  h.ack_nr = ack_nr;
  WriteHeader(h, buffer);
  ++ctx.stats.sent;
  ctx.send(ctx.userdata, buffer, sizeof(buffer), reinterpret_cast<const sockaddr*>(&to), sizeof(to));
}

void SendPending(UTPSocket& s) {
  if (s.state != ConnState::Connected) return;
  for (uint16_t seq = s.seq_base; s.lost_count > 0 && seq != s.next_seq; ++seq) {
    OutPacket& p = OutSlot(s, seq);
    if (!p.need_resend) continue;
    if (!CanSend(s, p.payload)) return;
    TransmitPacket(s, p, seq);
  }
  if (s.closed_by_app && !s.fin_queued && s.lost_count == 0 && EnsureOutRoom(s)) {
    OutPacket& fin = NewPacket(s, ST_FIN, 0);
    s.fin_queued = true;
    s.fin_seq = s.next_seq++;
    TransmitPacket(s, fin, s.fin_seq);
  }
}

void FastResend(UTPSocket& s, uint16_t seq) {
  OutPacket& p = OutSlot(s, seq);
  if (!p.in_use || p.acked || p.transmissions == 0) return;
  ++s.context->stats.fast_retransmits;
  // Once per window of packets: a burst of losses is one congestion event.
  if (!s.in_recovery || SeqDistance(s.loss_recovery_end, seq) < 0x8000) {
    s.cwnd.OnLoss();
    s.in_recovery = true;
    s.loss_recovery_end = s.next_seq;
  }
  if (!p.need_resend) {
    s.bytes_in_flight -= p.payload;
  }
  TransmitPacket(s, p, seq);
}

bool WriteData(UTPSocket& s, size_t bytes) {
  if (s.state != ConnState::Connected || s.closed_by_app) return false;
  SendPending(s);
  const size_t max_payload = MaxPayload(s);
  while (bytes > 0) {
    const size_t payload = std::min(bytes, max_payload);
    if (s.lost_count > 0 || !CanSend(s, payload) || !EnsureOutRoom(s)) {
      s.write_blocked = true;
      return false;
    }
    OutPacket& p = NewPacket(s, ST_DATA, static_cast<uint16_t>(payload));
    uint8_t* data = p.buffer.get() + kHeaderSize;
    if (s.callbacks.on_write) {
      s.callbacks.on_write(s.userdata, data, payload);
    } else {
      std::memset(data, 0, payload);
    }
    const uint16_t seq = s.next_seq++;
    TransmitPacket(s, p, seq);
    bytes -= payload;
  }
  return true;
}

void MaybeReportWritable(UTPSocket& s) {
  if (!s.write_blocked || s.state != ConnState::Connected || s.lost_count > 0) return;
  if (!CanSend(s, MaxPayload(s))) return;
  s.write_blocked = false;
  ReportState(s, UTP_STATE_WRITABLE);
}

void CheckSocketTimers(UTPSocket& s) {
  const uint64_t now = s.context->now_us;
  if (s.state == ConnState::Destroying) {
    Destroy(s);
    return;
  }
  if (s.state != ConnState::Connected && s.state != ConnState::SynSent) return;
  if (s.rto_deadline_us != 0 && now >= s.rto_deadline_us) {
    OnTimeout(s);
    if (s.unlinked || s.state == ConnState::Failed) return;
  }
  if (s.ack_due_us != 0 && now >= s.ack_due_us) SendState(s);
  if (s.state != ConnState::Connected) return;
  if (s.half_open && now - s.last_recv_us >= kHalfOpenTimeoutUs) {
    Fail(s, ETIMEDOUT);
    return;
  }
  // Our FIN is acknowledged and the peer has gone quiet without its own.
  if (s.fin_acked && now - s.last_recv_us >= kFinLingerUs) {
    Destroy(s);
    return;
  }
  CheckZeroWindow(s);
  if (now - s.last_send_us >= kKeepAliveUs) SendState(s, false, /*keep_alive=*/true);
}

}  // namespace utp

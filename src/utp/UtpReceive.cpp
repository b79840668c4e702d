// The receiving half of a connection: acknowledgements of our packets (with
// selective ACKs, fast retransmit and the congestion window), in-order
// delivery through the reorder buffer, FIN and RESET.

#include <algorithm>
#include <array>
#include <cerrno>

#include "utp/UtpInternal.h"

namespace utp {
namespace {

constexpr uint32_t kNoDelaySample = 0x7FFFFFFF;

// True when a is at or after b in sequence space.
bool SeqAtOrAfter(uint16_t a, uint16_t b) { return SeqDistance(b, a) < 0x8000; }

struct AckResult {
  size_t bytes_acked = 0;
  uint64_t rtt_sample_us = 0;  // 0: none (Karn: only packets sent once)
  bool progress = false;
  // A resent packet among those acknowledged cumulatively: the acknowledgement
  // may answer that resend, so older packets it covers give no round trip,
  // nor do the selective bits that the advance newly brought into view.
  bool retransmit_seen = false;
};

// Takes one of our packets off the network as received by the peer.
void MarkReceived(UTPSocket& s, OutPacket& p, AckResult& r) {
  if (p.acked) return;
  p.acked = true;
  if (p.need_resend) {
    p.need_resend = false;
    --s.lost_count;
  } else {
    s.bytes_in_flight -= p.payload;
  }
  r.bytes_acked += p.payload;
  // Karn: only packets sent once say how long a round trip takes. Of several
  // acknowledged at once the quickest is the one this acknowledgement answers.
  if (p.transmissions == 1 && !r.retransmit_seen) {
    const uint64_t sample = std::max<uint64_t>(1, s.context->now_us - p.sent_at_us);
    if (r.rtt_sample_us == 0 || sample < r.rtt_sample_us) r.rtt_sample_us = sample;
  }
}

void Release(UTPSocket& s, OutPacket& p) {
  s.context->pool.Give(std::move(p.buffer), s.context->packet_size);
  p.in_use = false;
}

// Selective ACK: bit i says ack_nr + 2 + i arrived. A packet that three or
// more packets sent after it have been acknowledged past is resent at once;
// so is a resent packet, again, once three packets sent after the resend
// arrived. With fewer than three sent after it (a small window), all of them
// arriving says as much (early retransmit).
void ProcessSack(UTPSocket& s, uint16_t ack, std::span<const uint8_t> sack, AckResult& r) {
  const uint16_t outstanding = SeqDistance(s.seq_base, s.next_seq);
  uint16_t highest = 0;
  for (size_t i = 0; i < sack.size() * 8; ++i) {
    if ((sack[i / 8] & (1u << (i % 8))) == 0) continue;
    const uint16_t seq = static_cast<uint16_t>(ack + 2 + i);
    if (SeqDistance(s.seq_base, seq) >= outstanding) continue;
    MarkReceived(s, OutSlot(s, seq), r);
    highest = static_cast<uint16_t>(SeqDistance(s.seq_base, seq) + 1);
  }
  // acked_from[i]: packets acknowledged at positions i .. highest - 1.
  std::array<uint16_t, kMaxPacketsInFlight + 2> acked_from{};
  for (uint16_t i = highest; i-- > 0;) {
    acked_from[i] = static_cast<uint16_t>(acked_from[i + 1u] + (OutSlot(s, s.seq_base + i).acked ? 1 : 0));
  }
  for (uint16_t i = 0; i < highest; ++i) {
    const uint16_t seq = static_cast<uint16_t>(s.seq_base + i);
    OutPacket& p = OutSlot(s, seq);
    if (p.acked || p.need_resend) continue;
    // Only packets sent after this one's last transmission tell about it.
    const uint16_t after = std::min<uint16_t>(SeqDistance(s.seq_base, p.sent_before), highest);
    const size_t sent_after = SeqDistance(p.sent_before, s.next_seq);
    const uint16_t acked_after = acked_from[after];
    if (acked_after > 0 && acked_after >= std::min<size_t>(3, sent_after)) {
      FastResend(s, seq);
    }
  }
}

// False when the packet acknowledges something never sent.
bool ProcessAck(UTPSocket& s, const ParsedPacket& packet) {
  const PacketHeader& h = packet.header;
  const uint16_t outstanding = SeqDistance(s.seq_base, s.next_seq);
  const uint16_t newly = SeqDistance(static_cast<uint16_t>(s.seq_base - 1), h.ack_nr);
  if (newly > outstanding) {
    // An old acknowledgement overtaken by newer ones says nothing new.
    return SeqAtOrAfter(static_cast<uint16_t>(s.seq_base - 1), h.ack_nr);
  }
  const size_t flight_before = s.bytes_in_flight;
  const size_t window_before = SendWindow(s);
  AckResult r;
  for (uint16_t i = 0; i < newly; ++i) {
    if (OutSlot(s, static_cast<uint16_t>(s.seq_base + i)).transmissions > 1) r.retransmit_seen = true;
  }
  for (uint16_t i = 0; i < newly; ++i) {
    OutPacket& p = OutSlot(s, s.seq_base);
    MarkReceived(s, p, r);
    // Only a cumulative acknowledgement of the FIN says the whole stream arrived.
    if (p.type == ST_FIN) s.fin_acked = true;
    Release(s, p);
    ++s.seq_base;
  }
  if (newly > 0) {
    r.progress = true;
    s.dup_acks = 0;
    if (s.in_recovery && SeqAtOrAfter(s.seq_base, s.loss_recovery_end)) s.in_recovery = false;
  }
  if (!packet.sack.empty() && s.seq_base != s.next_seq) {
    ProcessSack(s, h.ack_nr, packet.sack, r);
  } else if (newly == 0 && h.type == ST_STATE && s.seq_base != s.next_seq && ++s.dup_acks == 3) {
    FastResend(s, s.seq_base);
  }
  if (r.rtt_sample_us != 0) s.rtt.Sample(static_cast<uint32_t>(std::min<uint64_t>(r.rtt_sample_us, UINT32_MAX)));
  if (r.bytes_acked > 0 || r.progress) s.last_progress_us = s.context->now_us;
  if (r.progress) {
    s.rto_ms = s.rtt.RtoMs();
    s.rto_deadline_us = s.seq_base == s.next_seq ? 0 : s.context->now_us + uint64_t{s.rto_ms} * 1000;
  }
  if (r.bytes_acked > 0) {
    const uint32_t queueing = s.base_delay.QueueingDelay(s.last_delay_sample);
    const bool window_was_full = flight_before + MaxPayload(s) > window_before;
    const size_t ceiling = std::min(s.send_buffer, std::max(s.peer_window, MaxPayload(s)));
    s.cwnd.OnAck(r.bytes_acked, queueing, window_was_full, ceiling);
  }
  return true;
}

void AckNow(UTPSocket& s) { SendState(s); }

void AckLater(UTPSocket& s, size_t bytes) {
  s.unacked_bytes += static_cast<uint32_t>(bytes);
  if (s.unacked_bytes >= kAckBytes && !s.context->ack_at_batch_end) {
    AckNow(s);
    return;
  }
  if (s.ack_due_us == 0) s.ack_due_us = s.context->now_us + kAckDelayUs;
  ListForAck(s);
}

void Deliver(UTPSocket& s, const uint8_t* bytes, size_t count) {
  if (count > 0 && s.callbacks.on_read) s.callbacks.on_read(s.userdata, bytes, count);
}

void ReachEndOfStream(UTPSocket& s) {
  s.eof_reported = true;
  ReportState(s, UTP_STATE_EOF);
}

void GrowHeld(UTPSocket& s, size_t distance) {
  size_t size = std::max<size_t>(16, s.held.size());
  while (size <= distance) size *= 2;
  if (size == s.held.size()) return;
  std::vector<HeldPacket> grown(size);
  for (auto& h : s.held) {
    if (h.present) grown[h.seq & (size - 1)] = std::move(h);
  }
  s.held = std::move(grown);
}

// Delivers the packets held right after ack_nr, as far as they go.
void DrainHeld(UTPSocket& s) {
  while (s.held_count > 0 && !s.eof_reported) {
    const uint16_t next = static_cast<uint16_t>(s.ack_nr + 1);
    HeldPacket& h = s.held[next & (s.held.size() - 1)];
    if (!h.present || h.seq != next) return;
    std::vector<uint8_t> payload = std::move(h.payload);
    const bool fin = h.fin;
    h = HeldPacket{};
    --s.held_count;
    s.held_bytes -= payload.size();
    s.ack_nr = next;
    Deliver(s, payload.data(), payload.size());
    if (fin) ReachEndOfStream(s);
  }
}

void ReceiveData(UTPSocket& s, const PacketHeader& h, std::span<const uint8_t> payload) {
  UTPContext& ctx = *s.context;
  const bool fin = h.type == ST_FIN;
  if (s.eof_reported) {
    AckNow(s);  // the peer may not have our acknowledgement of its FIN
    return;
  }
  const uint16_t distance = SeqDistance(static_cast<uint16_t>(s.ack_nr + 1), h.seq_nr);
  if (distance >= 0x8000) {
    ++ctx.stats.duplicates;
    AckNow(s);
    return;
  }
  if (s.peer_fin_seen && SeqDistance(h.seq_nr, s.peer_fin_seq) >= 0x8000) return;  // beyond the end
  if (fin) {
    s.peer_fin_seen = true;
    s.peer_fin_seq = h.seq_nr;
  }
  if (distance == 0) {
    s.ack_nr = h.seq_nr;
    Deliver(s, payload.data(), payload.size());
    if (fin) ReachEndOfStream(s);
    DrainHeld(s);
    if (s.unlinked || s.state != ConnState::Connected) return;
    if (s.held_count > 0 || s.eof_reported) {
      AckNow(s);
    } else {
      AckLater(s, payload.size());
    }
    return;
  }
  if (distance >= kReorderLimit || s.held_bytes + payload.size() > s.recv_buffer) {
    ++ctx.stats.dropped_out_of_window;
    return;
  }
  GrowHeld(s, distance + 1u);
  HeldPacket& slot = s.held[h.seq_nr & (s.held.size() - 1)];
  if (slot.present) {
    ++ctx.stats.duplicates;
  } else {
    slot.payload.assign(payload.begin(), payload.end());
    slot.seq = h.seq_nr;
    slot.fin = fin;
    slot.present = true;
    ++s.held_count;
    s.held_bytes += payload.size();
  }
  AckNow(s);  // out of order: tell the sender at once, with the selective ACK
}

void OnReset(UTPSocket& s) {
  if (s.state == ConnState::SynSent) {
    Fail(s, ECONNREFUSED);
  } else if (s.closed_by_app) {
    Destroy(s);  // we were finishing anyway; the peer is gone
  } else {
    Fail(s, ECONNRESET);
  }
}

void CompleteConnect(UTPSocket& s, const PacketHeader& h) {
  AckResult r;
  OutPacket& syn = OutSlot(s, s.seq_base);
  MarkReceived(s, syn, r);
  Release(s, syn);
  ++s.seq_base;
  if (r.rtt_sample_us != 0) s.rtt.Sample(static_cast<uint32_t>(r.rtt_sample_us));
  s.rto_ms = s.rtt.RtoMs();
  s.rto_deadline_us = 0;
  // The SYN-ACK carries the next sequence number the peer will use.
  s.ack_nr = static_cast<uint16_t>(h.seq_nr - 1);
  s.state = ConnState::Connected;
  ReportState(s, UTP_STATE_CONNECT);
}

}  // namespace

void ProcessPacket(UTPSocket& s, const ParsedPacket& packet) {
  const PacketHeader& h = packet.header;
  if (s.unlinked || s.state == ConnState::Failed || s.state == ConnState::Destroying) return;
  if (h.type == ST_RESET) {
    OnReset(s);
    return;
  }
  UTPContext& ctx = *s.context;
  s.last_recv_us = ctx.now_us;
  s.reply_micro = static_cast<uint32_t>(ctx.now_us) - TimestampMicros(h);
  if (h.ts_difference != 0 && h.ts_difference != kNoDelaySample) {
    s.last_delay_sample = h.ts_difference;
    s.base_delay.Add(h.ts_difference, ctx.now_us);
  }
  if (h.type == ST_SYN) return;  // the accepting path does the rest
  if (s.half_open) {
    s.half_open = false;
    --ctx.half_open;
  }
  s.peer_window = size_t{h.window} * kWindowUnit;
  if (s.peer_window != 0) s.probe_allowed = false;

  if (s.state == ConnState::SynSent) {
    // Only the SYN-ACK completes the handshake; data that overtook it comes again.
    if (h.type == ST_STATE && h.ack_nr == s.seq_base) CompleteConnect(s, h);
    return;
  }
  if (s.state != ConnState::Connected) return;
  if (!ProcessAck(s, packet)) {
    ++ctx.stats.dropped_bad_ack;
    return;
  }
  if (h.type == ST_DATA || h.type == ST_FIN) {
    ReceiveData(s, h, packet.payload);
    if (s.unlinked || s.state != ConnState::Connected) return;
  }
  SendPending(s);
  MaybeReportWritable(s);
  if (s.unlinked || s.state != ConnState::Connected) return;
  if (s.fin_acked && s.eof_reported) Destroy(s);
}

}  // namespace utp

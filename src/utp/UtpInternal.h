#pragma once

// The context and socket records behind the opaque handles of utp.h. Shared
// by the files of the core; nothing outside src/utp and its tests includes it.

#include <cstdint>
#include <deque>
#include <memory>
#include <unordered_map>
#include <vector>

#include "utp/Ledbat.h"
#include "utp/UtpPacket.h"
#include "utp/utp.h"

namespace utp {

constexpr size_t kDefaultPacketSize = 1400;
constexpr size_t kDefaultSendBuffer = 1024 * 1024;
constexpr size_t kDefaultRecvBuffer = 1024 * 1024;
// Packets in flight and packets held ahead of the next expected one: both
// stay below what a receiver's reorder buffer holds.
constexpr uint16_t kMaxPacketsInFlight = 511;
constexpr uint16_t kReorderLimit = 511;
constexpr uint32_t kAckBytes = 2400;
constexpr uint64_t kAckDelayUs = 100000;
constexpr uint64_t kKeepAliveUs = 29ull * 1000 * 1000;
constexpr uint64_t kZeroWindowProbeUs = 15ull * 1000 * 1000;
constexpr uint64_t kHalfOpenTimeoutUs = 60ull * 1000 * 1000;
constexpr uint64_t kNoProgressTimeoutUs = 60ull * 1000 * 1000;
constexpr uint64_t kFinLingerUs = 90ull * 1000 * 1000;
constexpr uint32_t kSynRetryRtoMs = 6000;
constexpr uint64_t kResetMemoryUs = 10ull * 1000 * 1000;
constexpr size_t kResetMemoryEntries = 1000;
constexpr size_t kMaxHalfOpen = 128;
constexpr size_t kMaxSockets = 8192;
constexpr size_t kBufferPoolLimit = 4096;

// One endpoint of a connection: IPv4 address, port and one connection id.
struct SocketKey {
  uint32_t ip = 0;
  uint16_t port = 0;
  uint32_t id = 0;
  bool operator==(const SocketKey&) const = default;
};

struct SocketKeyHash {
  size_t operator()(const SocketKey& k) const {
    uint64_t h = (uint64_t{k.ip} << 32 | k.id) * 0x9E3779B97F4A7C15ull;
    h ^= uint64_t{k.port} * 0xC2B2AE3D27D4EB4Full;
    return static_cast<size_t>(h ^ (h >> 29));
  }
};

// Packet buffers of `packet_size` bytes, shared by every socket of a context
// so that an idle connection holds none.
class BufferPool {
 public:
  std::unique_ptr<uint8_t[]> Take(size_t size);
  void Give(std::unique_ptr<uint8_t[]> buffer, size_t size);
  void Reset(size_t size);  // drops every pooled buffer (size changed)

 private:
  std::vector<std::unique_ptr<uint8_t[]>> free_;
  size_t size_ = 0;
};

// A packet of ours that occupies a sequence number (SYN, DATA, FIN).
struct OutPacket {
  std::unique_ptr<uint8_t[]> buffer;  // header then payload
  uint64_t sent_at_us = 0;
  uint16_t payload = 0;
  uint8_t type = ST_DATA;
  uint8_t transmissions = 0;
  bool in_use = false;
  bool acked = false;        // acknowledged by a selective ACK ahead of the cumulative one
  bool need_resend = false;  // declared lost, not yet sent again
  uint16_t sent_before = 0;  // next_seq at the last transmission: later packets were sent after it
};

// A packet of the peer's that arrived ahead of the next expected one.
struct HeldPacket {
  std::vector<uint8_t> payload;
  uint16_t seq = 0;
  bool present = false;
  bool fin = false;
};

enum class ConnState : uint8_t { Idle, SynSent, Connected, Failed, Destroying };

}  // namespace utp

struct UTPSocket {
  UTPContext* context = nullptr;
  size_t index = 0;  // position in the context's socket list
  utp::SocketKey key;  // peer address and our receive id
  sockaddr_in peer{};
  uint32_t seed = 0;
  uint32_t send_id = 0;
  bool incoming = false;
  bool half_open = false;  // accepted, nothing heard since the SYN
  utp::ConnState state = utp::ConnState::Idle;
  int reported_state = 0;
  bool unlinked = false;  // destroyed: out of every table, freed when the entry point returns

  UTPFunctionTable callbacks{};
  void* userdata = nullptr;

  size_t send_buffer = utp::kDefaultSendBuffer;
  size_t recv_buffer = utp::kDefaultRecvBuffer;

  // Sending: packets seq_base .. next_seq - 1 are in the ring.
  std::vector<utp::OutPacket> out;
  uint16_t seq_base = 0;
  uint16_t next_seq = 0;
  uint16_t first_seq = 0;  // accepting side: the seq_nr its SYN-ACK announced
  size_t bytes_in_flight = 0;
  size_t peer_window = 0;
  size_t lost_count = 0;  // packets marked need_resend
  bool write_blocked = false;
  uint8_t dup_acks = 0;
  uint16_t loss_recovery_end = 0;
  bool in_recovery = false;

  // Receiving.
  std::vector<utp::HeldPacket> held;
  uint16_t ack_nr = 0;
  size_t held_count = 0;
  size_t held_bytes = 0;
  uint32_t reply_micro = 0;  // our receive time minus the peer's last timestamp
  uint32_t unacked_bytes = 0;
  uint64_t ack_due_us = 0;   // 0: no acknowledgement owed
  bool ack_listed = false;

  // Closing.
  bool closed_by_app = false;
  bool fin_queued = false;
  bool fin_acked = false;
  uint16_t fin_seq = 0;
  bool peer_fin_seen = false;
  uint16_t peer_fin_seq = 0;
  bool eof_reported = false;

  // Timers.
  utp::RttEstimator rtt;
  uint32_t rto_ms = utp::kInitialRtoMs;
  uint64_t rto_deadline_us = 0;  // 0: nothing outstanding
  uint64_t last_send_us = 0;
  uint64_t last_recv_us = 0;
  uint64_t last_timeout_us = 0;
  uint64_t last_progress_us = 0;  // last acknowledgement of anything new
  uint64_t zero_window_since_us = 0;
  bool probe_allowed = false;

  utp::BaseDelay base_delay;
  utp::CongestionWindow cwnd{utp::kDefaultPacketSize - utp::kHeaderSize};
  uint32_t last_delay_sample = 0;
};

struct UTPContext {
  SendToProc send = nullptr;
  void* userdata = nullptr;
  UTPRandomProc random = nullptr;
  void* random_userdata = nullptr;
  uint64_t random_state = 0;
  size_t packet_size = utp::kDefaultPacketSize;
  bool ack_at_batch_end = false;
  uint64_t now_us = 0;  // read once per entry point
  UTPContextStats stats;

  std::vector<std::unique_ptr<UTPSocket>> sockets;
  std::unordered_map<utp::SocketKey, UTPSocket*, utp::SocketKeyHash> by_recv_id;
  std::vector<UTPSocket*> ack_pending;
  std::vector<std::unique_ptr<UTPSocket>> graveyard;  // freed when the entry point returns
  size_t half_open = 0;
  int depth = 0;  // nesting of entry points (callbacks may call back in)

  std::unordered_map<utp::SocketKey, uint64_t, utp::SocketKeyHash> reset_memory;
  std::deque<std::pair<utp::SocketKey, uint64_t>> reset_order;

  utp::BufferPool pool;
};

namespace utp {

// Context (UtpContext.cpp).
uint32_t NextRandom(UTPContext& ctx);
UTPSocket* NewSocket(UTPContext& ctx, const sockaddr_in& peer, uint32_t recv_id, uint32_t send_id);
void Unlink(UTPSocket& s);
// Marks one public entry point; the outermost frees what was destroyed during it.
class EntryScope {
 public:
  explicit EntryScope(UTPContext& ctx);
  ~EntryScope();
  EntryScope(const EntryScope&) = delete;
  EntryScope& operator=(const EntryScope&) = delete;

 private:
  UTPContext& ctx_;
};
void ListForAck(UTPSocket& s);

// Sending (UtpSend.cpp).
size_t MaxPayload(const UTPSocket& s);
size_t SendWindow(const UTPSocket& s);
bool CanSend(const UTPSocket& s, size_t payload);
void MaybeReportWritable(UTPSocket& s);
void FastResend(UTPSocket& s, uint16_t seq);
void SendSyn(UTPSocket& s);
void SendState(UTPSocket& s, bool syn_ack = false, bool keep_alive = false);
bool WriteData(UTPSocket& s, size_t bytes);
void SendPending(UTPSocket& s);  // resends what is declared lost, then FIN, as the window allows
void TransmitPacket(UTPSocket& s, OutPacket& p, uint16_t seq);
void CheckSocketTimers(UTPSocket& s);
void SendResetTo(UTPContext& ctx, const sockaddr_in& to, uint32_t connection_id, uint16_t ack_nr);
void SendDatagram(UTPSocket& s, const uint8_t* bytes, size_t count, int overhead_type);
OutPacket& OutSlot(UTPSocket& s, uint16_t seq);

// Receiving (UtpReceive.cpp).
void ProcessPacket(UTPSocket& s, const ParsedPacket& packet);

// Lifecycle (UtpSocket.cpp).
void ReportState(UTPSocket& s, int state);
void Fail(UTPSocket& s, int error);
void Destroy(UTPSocket& s);
uint8_t AdvertisedWindow(const UTPSocket& s);

}  // namespace utp

// The connection table on the uTP layer: one record per peer, keyed by the
// peer id that the connection seed encodes (seed = remote id XOR own id), a
// send queue that the uTP layer pulls from within the upload budget, and a
// reassembler that cuts the received stream into packets for the UI thread.
//
//   add_connect --> state 1 connect / 2 writable (pumped) --> 3 eof (close)
//               --> 4 destroying --> remove_connect (EVT_PEER_CLOSED unless quiet)

#include <algorithm>
#include <cstring>
#include <vector>

#include "UdpSocketManager.h"
#include "platform/lumen/Logger.h"

static constexpr const wchar_t* kLogTag = L"UdpSocketManager";

const UTPFunctionTable UDPSocketManager::kConnectionCallbacks = {
    &UDPSocketManager::utp_on_read,  &UDPSocketManager::utp_on_write, &UDPSocketManager::utp_get_rb_size,
    &UDPSocketManager::utp_on_state, &UDPSocketManager::utp_on_error, &UDPSocketManager::utp_on_overhead,
};

UDPSocketManager::ConnectionRecord* UDPSocketManager::find_connection(uint32_t peer_id) {
  auto it = connections_.find(peer_id);
  return it == connections_.end() ? nullptr : it->second.get();
}

bool UDPSocketManager::add_connect(UTPSocket* socket, bool connected) {
  const uint32_t peer_id = own_peer_id_ ^ UTP_GetSeed(socket);
  if (connections_.count(peer_id) != 0) return false;
  VDD_LOG(0, L"add connect:%u connected:%d", peer_id, connected);
  connect_out_.erase(peer_id);
  deliver_.erase(peer_id);

  auto record = std::make_unique<ConnectionRecord>();
  record->manager = this;
  record->socket = socket;
  record->peer_id = peer_id;
  UTP_SetCallbacks(socket, &kConnectionCallbacks, record.get());
  UTP_SetSockopt(socket, SO_SNDBUF, kUtpSendBufferBytes);
  ConnectionRecord& stored = *record;
  connections_[peer_id] = std::move(record);

  if (connected) {
    stored.state = UTP_STATE_CONNECT;
    call_event_callback_func(EVT_PEER_ACCEPTED, peer_id);
  } else {
    call_event_callback_func(EVT_PEER_CONNECTING, peer_id);
  }
  return true;
}

bool UDPSocketManager::connect_peer(uint32_t peer_id, const std::string& address, int port) {
  udp::endpoint target;
  if (connections_.count(peer_id) != 0 || !ipv4_endpoint(address, port, target)) {
    VDD_LOG(0, L"add connect failed peer:%u", peer_id);
    return false;
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(target.address().to_v4().to_uint());
  to.sin_port = htons(target.port());
  // Null for the seeds no connection may use (own id as the peer's, for one).
  UTPSocket* socket = UTP_Create(utp_, peer_id ^ own_peer_id_, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
  if (socket == nullptr || !add_connect(socket, false)) {
    if (socket != nullptr) UTP_Close(socket);
    VDD_LOG(0, L"add connect failed peer:%u", peer_id);
    return false;
  }
  UTP_Connect(socket);
  return true;
}

bool UDPSocketManager::remove_connect(uint32_t peer_id) {
  auto it = connections_.find(peer_id);
  if (it == connections_.end() || !it->second) return false;
  if (!it->second->quiet) call_event_callback_func(EVT_PEER_CLOSED, peer_id);
  VDD_LOG(0, L"remove connect:%u", peer_id);
  connections_.erase(it);
  return true;
}

bool UDPSocketManager::remove_connect_out(uint32_t peer_id) {
  VDD_LOG(0, L"remove_connect_out %d", peer_id);
  connect_out_.erase(peer_id);
  ConnectionRecord* record = find_connection(peer_id);
  if (record == nullptr || record->closing) return false;
  // The record goes when the socket reports DESTROY, without an event.
  record->quiet = true;
  close_connection(*record);
  return true;
}

void UDPSocketManager::close_connection(ConnectionRecord& record) {
  record.closing = true;
  UTP_Close(record.socket);  // may report DESTROY at once: the record is not touched after this
}

bool UDPSocketManager::send_data(uint32_t peer_id, std::unique_ptr<uint8_t[]> data, uint32_t length) {
  ConnectionRecord* record = find_connection(peer_id);
  if (record == nullptr) return false;  // the block is released with `data`
  if (length == 0) return true;
  const BatchScope batch(*this);
  record->send_queue.push_back(SendChunk{std::move(data), length, 0});
  record->pending += length;
  if (can_pump(*record)) pump(*record, budget_.budget());
  return true;
}

bool UDPSocketManager::can_pump(const ConnectionRecord& record) const {
  return !record.closing && (record.state == UTP_STATE_CONNECT || record.state == UTP_STATE_WRITABLE);
}

void UDPSocketManager::pump(ConnectionRecord& record, uint64_t limit) {
  const uint64_t n = std::min(limit, record.pending);
  if (n > 0) UTP_Write(record.socket, static_cast<size_t>(n));
}

void UDPSocketManager::on_upload_timer() {
  const BatchScope batch(*this);
  budget_.advance_slot();
  std::vector<uint32_t> peers;
  peers.reserve(connections_.size());
  for (const auto& [peer_id, record] : connections_) peers.push_back(peer_id);
  std::sort(peers.begin(), peers.end());
  // (The timer runs this only while the manager runs; no stop can come in between.)
  for (uint32_t peer_id : peers) {
    const uint64_t budget = budget_.budget();
    if (budget == 0) return;
    ConnectionRecord* record = find_connection(peer_id);
    if (record != nullptr && can_pump(*record)) pump(*record, budget);
  }
}

void UDPSocketManager::take_send_bytes(ConnectionRecord& record, uint8_t* out, size_t count) {
  size_t copied = 0;
  while (copied < count && !record.send_queue.empty()) {
    SendChunk& front = record.send_queue.front();
    const size_t rest = front.length - front.taken;
    const size_t take = std::min(rest, count - copied);
    std::memcpy(out + copied, front.data.get() + front.taken, take);
    copied += take;
    front.taken += static_cast<uint32_t>(take);
    if (front.taken == front.length) record.send_queue.pop_front();
  }
  // The layer asks only for bytes it was offered; should it ask for more, it
  // gets zeros rather than memory it does not own.
  if (copied < count) std::memset(out + copied, 0, count - copied);
  record.pending -= std::min<uint64_t>(record.pending, copied);
}

void UDPSocketManager::deliver_stream(ConnectionRecord& record, const uint8_t* bytes, size_t count) {
  const bool framing_was_lost = record.reassembler.framing_lost();
  // A lost framing keeps the connection open; its later bytes are dropped.
  if (!record.reassembler.Feed(bytes, count) && !framing_was_lost) {
    VDD_LOG(2, L"stream framing lost peer:%u", record.peer_id);
  }
  std::vector<uint8_t> packet;
  while (record.reassembler.PopPacket(packet)) {
    auto payload = std::make_unique<utp_callback_data>();
    payload->length = static_cast<uint32_t>(packet.size());
    payload->data = std::make_unique<uint8_t[]>(packet.size());
    if (!packet.empty()) std::memcpy(payload->data.get(), packet.data(), packet.size());
    call_event_callback_func(EVT_PEER_PACKET, record.peer_id, std::move(payload));
  }
}

void UDPSocketManager::update_state(ConnectionRecord& record, int state) {
  if (state != record.state) {
    VDD_LOG(0, L"update state peerid:%u from %d:to %d", record.peer_id, record.state, state);
  }
  record.state = state;
  switch (state) {
    case UTP_STATE_EOF:
      if (!record.closing) close_connection(record);
      return;
    case UTP_STATE_DESTROY:
      remove_connect(record.peer_id);
      return;
    case UTP_STATE_CONNECT:
    case UTP_STATE_WRITABLE:
      if (can_pump(record)) pump(record, budget_.budget());
      return;
    default:
      return;
  }
}

void UDPSocketManager::send_utp_datagram(const uint8_t* bytes, size_t count, const sockaddr* to, socklen_t length) {
  if (to == nullptr || to->sa_family != AF_INET || length < static_cast<socklen_t>(sizeof(sockaddr_in))) return;
  sockaddr_in target{};
  std::memcpy(&target, to, sizeof(target));
  const udp::endpoint endpoint(boost::asio::ip::address_v4(ntohl(target.sin_addr.s_addr)), ntohs(target.sin_port));
  queue_datagram(bytes, count, to_socket_family(endpoint), false);
}

// uTP layer entry points ---------------------------------------------------------

void UDPSocketManager::utp_send_to(void* manager, const uint8_t* bytes, size_t count, const sockaddr* to,
                                   socklen_t length) {
  static_cast<UDPSocketManager*>(manager)->send_utp_datagram(bytes, count, to, length);
}

void UDPSocketManager::utp_incoming(void* manager, UTPSocket* socket) {
  // The new socket is ours: a second connection for a peer is closed at once.
  if (!static_cast<UDPSocketManager*>(manager)->add_connect(socket, true)) UTP_Close(socket);
}

void UDPSocketManager::utp_on_read(void* record, const uint8_t* bytes, size_t count) {
  auto* connection = static_cast<ConnectionRecord*>(record);
  connection->manager->deliver_stream(*connection, bytes, count);
}

void UDPSocketManager::utp_on_write(void* record, uint8_t* bytes, size_t count) {
  auto* connection = static_cast<ConnectionRecord*>(record);
  connection->manager->take_send_bytes(*connection, bytes, count);
}

size_t UDPSocketManager::utp_get_rb_size(void*) { return 0; }  // received bytes never wait here

void UDPSocketManager::utp_on_state(void* record, int state) {
  auto* connection = static_cast<ConnectionRecord*>(record);
  connection->manager->update_state(*connection, state);
}

void UDPSocketManager::utp_on_error(void* record, int) {
  auto* connection = static_cast<ConnectionRecord*>(record);
  if (!connection->closing) connection->manager->close_connection(*connection);
}

void UDPSocketManager::utp_on_overhead(void*, bool, size_t, int) {}

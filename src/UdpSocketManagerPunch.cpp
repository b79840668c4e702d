// Hole punching. The connecting side pings the peer's public endpoint every
// 800 ms; the peer, told by the peer server, sends deliver pings back, which
// correct the endpoint pinged; the first pong opens the uTP connection. Both
// tables give up after 4080 ms; adopting a connection clears the peer from both.

#include "Protocol/ProtocolPacket.h"
#include "UdpPacket.h"
#include "UdpSocketManager.h"
#include "platform/lumen/CodeConversion.h"
#include "platform/lumen/Logger.h"
#include "platform/win/Clock.h"

static constexpr const wchar_t* kLogTag = L"UdpSocketManager";

// Only records the attempt and sends nothing; the next ping_step does that. True therefore means
// the attempt was accepted, while its outcome comes later through connect_peer or EVT_PEER_CLOSED.
bool UDPSocketManager::add_connect_out(uint32_t peer_id, const std::string& address, int port) {
  if (!server_connected_) {
    VDD_LOG(0, L"UDP服未建立连接 连接peer失败。");
    return false;
  }
  // Refusing a peer that is already listed keeps a repeated request from overwriting the entry,
  // which would restart its timeout and lose a corrected endpoint.
  if (connections_.count(peer_id) != 0 || connect_out_.count(peer_id) != 0) {
    VDD_LOG(0, L"peer:%u,已经连接或者正在连接。", peer_id);
    return false;
  }
  if (connect_out_.size() >= kMaxPunchEntries) {
    VDD_LOG(2, L"connect out table full, peer:%u refused", peer_id);
    return false;
  }
  VDD_LOG(0, L"add connect out:%u", peer_id);
  // The zero is last_sent, which makes the entry due at the next step instead of one interval
  // later.
  connect_out_[peer_id] = PunchEntry{peer_id, GetTickCount(), 0, address, port, PUNCH_PINGING};
  return true;
}

// The answering side's counterpart of add_connect_out, with its own table, so a peer may be in
// both at once. The endpoint given here stays as it is: incoming deliver pings correct only
// connect_out_ entries.
bool UDPSocketManager::add_deliver_peer(uint32_t peer_id, const std::string& address, int port) {
  if (!server_connected_ || connections_.count(peer_id) != 0 || deliver_.count(peer_id) != 0) {
    VDD_LOG(0, L"add_deliver_peer error %d %s:%d", peer_id, address, port);
    return false;
  }
  if (deliver_.size() >= kMaxPunchEntries) {
    VDD_LOG(2, L"deliver table full, peer:%u refused", peer_id);
    return false;
  }
  VDD_LOG(0, L"add_deliver_peer %d %s:%d", peer_id, address, port);
  deliver_[peer_id] = PunchEntry{peer_id, GetTickCount(), 0, address, port, PUNCH_PINGING};
  return true;
}

// Pings each listed peer until its entry expires or is removed elsewhere. Expiry is silent here,
// unlike in ping_step: no event is raised for a deliver entry.
void UDPSocketManager::deliver_step(uint32_t now) {
  for (auto it = deliver_.begin(); it != deliver_.end();) {
    PunchEntry& target = it->second;
    if (now - target.start > kPunchTimeoutMs) {
      VDD_LOG(0, L"connect deliver peer fail !");
      it = deliver_.erase(it);
      continue;
    }
    // The comparison is strict: with an 800 ms interval, 800 ms since the last ping still waits
    // and 801 ms sends.
    if (target.last_sent == 0 || now - target.last_sent > kPunchIntervalMs) {
      VDD_LOG(0, L"send_deliver_ping %d %s %s", target.peer_id, target.address, CodeConversion::i2s(target.port));
      L2R_HEADER head(ProtocolCommand::UdpDeliverPing);
      L2P_UDP_DeliverPing deliver_ping(&head);
      deliver_ping.ui32ClientId = own_peer_id_;
      udp::endpoint endpoint;
      if (ipv4_endpoint(target.address, target.port, endpoint)) {
        send_peer_control(endpoint, deliver_ping);
      } else {
        VDD_LOG(2, L"send error");
      }
      // Set whether or not the endpoint could be built, so a bad address is retried and logged
      // once per interval and not on every tick.
      target.last_sent = now;
    }
    ++it;
  }
}

// Runs last in the connected tick. An expired attempt ends with EVT_PEER_CLOSED, so the caller
// that got true from add_connect_out hears of the failure.
void UDPSocketManager::ping_step(uint32_t now) {
  for (auto it = connect_out_.begin(); it != connect_out_.end();) {
    PunchEntry& attempt = it->second;
    if (now - attempt.start > kPunchTimeoutMs) {
      VDD_LOG(0, L"connect peer fail %d!", attempt.peer_id);
      attempt.state = PUNCH_FAILED;
      // The id is copied because erase destroys the entry that attempt refers to. Erasing before
      // the event also means the peer is no longer listed when the failure is reported.
      const uint32_t peer_id = attempt.peer_id;
      it = connect_out_.erase(it);
      call_event_callback_func(EVT_PEER_CLOSED, peer_id);
      continue;
    }
    const bool due = attempt.last_sent == 0 || now - attempt.last_sent > kPunchIntervalMs;
    // An entry whose pong has arrived is not pinged again, but the timeout above still applies to
    // it for as long as it stays in the table.
    if (attempt.state == PUNCH_PINGING && due) {
      VDD_LOG(0, L"send ping :%d %s:%s", attempt.peer_id, attempt.address, CodeConversion::i2s(attempt.port));
      L2R_HEADER head(ProtocolCommand::UdpPing);
      L2P_UDP_Ping ping(&head);
      ping.ui32ClientId = own_peer_id_;
      udp::endpoint endpoint;
      if (ipv4_endpoint(attempt.address, attempt.port, endpoint)) {
        send_peer_control(endpoint, ping);
      } else {
        VDD_LOG(2, L"send error");
      }
      attempt.last_sent = now;
    }
    ++it;
  }
}

// Handles the three punching packets. Entries are looked up by the id inside the packet, not by
// the source address, since a NAT may make a peer appear at another endpoint than the one stored.
void UDPSocketManager::dispatch_peer_packet(R2L_HEADER& header, const std::string& source_address,
                                            uint16_t source_port) {
  VDD_LOG(0, L"P2LKCPack<<< command:0x%x", static_cast<unsigned>(header.ui16Command));
  // All three peer control packets carry only the sender's id; a short packet reads as id 0.
  L2P_UDP_PingFields sender;
  const int port = source_port;
  switch (header.ui16Command) {
    case ProtocolCommand::UdpPing: {
      ReadMessage(header, sender);
      VDD_LOG(0, L"recv ping %s %d", source_address, port);
      // A peer that already has a connection gets no pong.
      if (connections_.count(sender.ui32ClientId) != 0) {
        VDD_LOG(2, L"重复连接 %s %d", source_address, port);
        return;
      }
      L2R_HEADER head(ProtocolCommand::UdpPong);
      L2P_UDP_Pong pong(&head);
      pong.ui32ClientId = own_peer_id_;
      udp::endpoint source;
      // The pong goes back to where the ping came from, so it needs no entry in either table.
      if (ipv4_endpoint(source_address, port, source)) send_peer_control(source, pong);
      return;
    }
    case ProtocolCommand::UdpPong: {
      ReadMessage(header, sender);
      VDD_LOG(0, L"recv pong %s %d", source_address, port);
      auto it = connect_out_.find(sender.ui32ClientId);
      // A pong that comes after the attempt expired, or after adoption removed it, finds no entry
      // and is dropped.
      if (it == connect_out_.end()) return;
      it->second.state = PUNCH_PONG_RECEIVED;
      // Copies: adopting the connection erases the entry.
      const std::string address = it->second.address;
      const int entry_port = it->second.port;
      // Connects to the endpoint held in the entry, which a deliver ping may have corrected, and
      // not to the source of this pong.
      connect_peer(sender.ui32ClientId, address, entry_port);
      return;
    }
    case ProtocolCommand::UdpDeliverPing: {
      ReadMessage(header, sender);
      VDD_LOG(0, L"recv deliver_ping %s %d", source_address, port);
      auto it = connect_out_.find(sender.ui32ClientId);
      // Once a pong has arrived the endpoint is settled, so later deliver pings no longer move it.
      if (it == connect_out_.end() || it->second.state != PUNCH_PINGING) return;
      PunchEntry& attempt = it->second;
      VDD_LOG(0, L"adjust endpoint %d %s %s", attempt.peer_id, attempt.address, CodeConversion::i2s(attempt.port));
      // Only the endpoint changes. start and last_sent stay, so the correction neither extends the
      // timeout nor triggers an immediate ping; the next due ping uses the new endpoint.
      attempt.address = source_address;
      attempt.port = port;
      VDD_LOG(0, L"adjust endpoint to %d %s %s", attempt.peer_id, attempt.address, CodeConversion::i2s(attempt.port));
      return;
    }
    default:
      VDD_LOG(2, L"recv unknown udp packet x%x", static_cast<unsigned>(header.ui16Command));
      return;
  }
}

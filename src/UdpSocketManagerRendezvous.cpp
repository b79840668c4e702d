// The rendezvous login and its keep-alive, the rendezvous tick that drives
// NAT detection and punching, and the server packets.
//
//   idle --bind_address--> logging in --login reply 0--> connected
//     ^                        |  (login resent every keep-alive interval)      |
//     +---- server lost: refused, 105 s without an answer, bad server address --+

#include "Protocol/ProtocolPacket.h"
#include "UdpPacket.h"
#include "UdpSocketManager.h"
#include "platform/lumen/Logger.h"
#include "platform/win/Clock.h"

static constexpr const wchar_t* kLogTag = L"UdpSocketManager";

// Resets the login state, then runs one tick directly so that the first login packet leaves
// without waiting for the timer. Reception is started first so that the reply can be read.
void UDPSocketManager::start_login(const std::string& server_address, int server_port) {
  server_ = {server_address, static_cast<uint16_t>(server_port)};
  logging_in_ = true;
  server_connected_ = false;
  login_start_ = GetTickCount();
  // Zero makes the tick below treat the login as due at once.
  last_send_ = 0;
  last_keep_alive_received_ = 0;
  start_receive();
  rendezvous_tick();
}

// A command other than login or keep-alive is sent as a self-address query. A null log_format
// sends without logging, as the NAT queries do.
void UDPSocketManager::send_server_packet(const udp::endpoint& server, uint16_t command, const wchar_t* log_format) {
  std::vector<uint8_t> packet;
  if (command == ProtocolCommand::UdpLogin) {
    packet = BuildMessage(L2PS_UDP_LoginFields{own_peer_id_, login_ticket_});
  } else if (command == ProtocolCommand::UdpKeepAlive) {
    packet = BuildMessage(L2PS_UDP_KeepAliveFields{own_peer_id_});
  } else {
    packet = BuildMessage(L2PS_UDP_GetSelfAddrFields{own_peer_id_});
  }
  send_to(server, packet.data(), packet.size());
  if (log_format) VDD_LOG(0, log_format, static_cast<int>(packet.size()));
}

// While logging in, the tick only resends the login and watches its deadline; once connected, it
// keeps the session alive and then drives detection and punching. In neither state it does
// nothing.
void UDPSocketManager::rendezvous_tick() {
  const uint32_t now = GetTickCount();
  if (logging_in_) {
    udp::endpoint server;
    if (!ipv4_endpoint(server_.address, server_.port, server)) {
      server_lost();
      return;
    }
    // Counted from start_login and not from the latest resend, so resending does not extend the
    // wait.
    if (now - login_start_ > kServerTimeoutMs) {
      server_lost();
      return;
    }
    if (last_send_ == 0 || now - last_send_ > keep_alive_interval_) {
      send_server_packet(server, ProtocolCommand::UdpLogin, L"send server connect msg length:%d");
      last_send_ = now;
    }
    return;  // no NAT or punching work while logging in
  }
  if (!server_connected_) return;

  // Measured from the last answer received, not from the last send: keep-alives going out do not
  // keep the login up by themselves.
  if (now - last_keep_alive_received_ > kServerTimeoutMs) {
    server_lost();
    return;
  }
  if (now - last_send_ > keep_alive_interval_) {
    udp::endpoint server;
    if (ipv4_endpoint(server_.address, server_.port, server)) {
      send_server_packet(server, ProtocolCommand::UdpKeepAlive, L"send server keep alive msg length:%d");
    }
    // Advances even if the address did not parse; here that only skips a send, and the timeout
    // above ends the login if answers stop.
    last_send_ = now;
  }
  if (nat_detecting_) nat_detection_step(now);
  deliver_step(now);
  ping_step(now);
}

// Reports the loss first, then closes each pending outgoing attempt, since ping_step will no
// longer run to time them out. Deliver entries go without an event, and connections_ is not
// touched.
void UDPSocketManager::server_lost() {
  call_event_callback_func(EVT_SERVER_LOST, 0);
  for (const auto& [peer_id, attempt] : connect_out_) {
    VDD_LOG(0, L"DisConnectPeer To Connect %u", peer_id);
    call_event_callback_func(EVT_PEER_CLOSED, peer_id);
  }
  // Cleared only after the loop, which needs the map unchanged while it walks it.
  connect_out_.clear();
  deliver_.clear();
  logging_in_ = false;
  server_connected_ = false;
  nat_detecting_ = false;
}

void UDPSocketManager::dispatch_server_packet(R2L_HEADER& header, const std::string& source_address,
                                              uint16_t source_port) {
  VDD_LOG(0, L"PS2LKCPack<<< command:0x%x", static_cast<unsigned>(header.ui16Command));
  switch (header.ui16Command) {
    case ProtocolCommand::UdpLogin: {
      // Logins are resent, so several replies may come; the first one settles the login and the
      // rest are ignored here.
      if (!logging_in_) return;
      PS2L_UDP_LoginFields reply;
      ReadMessage(header, reply);
      if (reply.ui16Code != 0) {
        VDD_LOG(2, L"server refuse connect code;%d", static_cast<int>(reply.ui16Code));
        server_lost();
        logging_in_ = false;
        return;
      }
      logging_in_ = false;
      server_connected_ = true;
      // Starts the keep-alive timeout. With the zero left by start_login, the next tick could
      // measure a huge gap and drop the new login.
      last_keep_alive_received_ = GetTickCount();
      public_address_rendezvous_ = reply.strPublicIp;
      VDD_LOG(0, L"本机出口ip：%s", public_address_rendezvous_);
      call_event_callback_func(EVT_SERVER_CONNECTED, 0);
      // Has to follow the assignment of server_connected_, because start_nat_detection returns at
      // once without it.
      start_nat_detection();
      return;
    }
    case ProtocolCommand::UdpKeepAlive:
      if (!server_connected_) return;
      last_keep_alive_received_ = GetTickCount();
      VDD_LOG(0, L"recv server keep alive msg");
      return;
    case ProtocolCommand::UdpGetSelfAddr: {
      // Takes the answer only from the configured NAT-check server and only during a run, so a
      // late reply cannot leave a view behind for the next one.
      if (!server_connected_ || !nat_detecting_ || !nat_server_.Matches(source_address, source_port)) return;
      PS2L_UDP_GetSelfAddrFields reply;
      ReadMessage(header, reply);
      // Only stored here; the next nat_detection_step compares it with the rendezvous view and
      // reports.
      public_address_nat_ = reply.strSelfAddr;
      VDD_LOG(0, L"NAT result addr:%s", public_address_nat_);
      return;
    }
    default:
      VDD_LOG(2, L"recv unknown sev udp packet x%x", static_cast<unsigned>(header.ui16Command));
      return;
  }
}

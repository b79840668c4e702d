#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Protocol/ProtocolPacket.h"

// UDP control packets. Server exchanges (rendezvous and NAT-check server)
// fill a datagram with one packet. Peer control packets, sent straight to
// another client to open a path through NAT, sit behind four zero bytes:
//
//   0            4          6           8                12
//   +------------+----------+-----------+----------------+
//   | 00 00 00 00| u16 len=8| u16 cmd   | u32 ui32ClientId|
//   +------------+----------+-----------+----------------+
//
// As with the peer-server messages, one struct per message serves both ends:
//   client: L2PS_UDP_X / L2P_UDP_X (write), PS2L_UDP_X / P2L_UDP_X (read)
//   server: L2PS_UDP_X_In (read), PS2L_UDP_X_Out (write)

inline constexpr size_t kPeerControlPrefixSize = 4;

// 0x0001 to the rendezvous server.  [u32 ui32ClientId][str strUdpTicket]
struct L2PS_UDP_LoginFields {
  static constexpr uint16_t kCommand = ProtocolCommand::UdpLogin;
  uint32_t ui32ClientId = 0;
  std::string strUdpTicket;
  template <class V>
  void fields(V& v) {
    v.u32(ui32ClientId);
    v.str(strUdpTicket);
  }
  bool operator==(const L2PS_UDP_LoginFields&) const = default;
};

// 0x0001 answer.  [u16 ui16Code] code 0: [str strPublicIp (ASCII)]
struct PS2L_UDP_LoginFields {
  static constexpr uint16_t kCommand = ProtocolCommand::UdpLogin;
  uint16_t ui16Code = 0;
  std::string strPublicIp;
  template <class V>
  void fields(V& v) {
    v.u16(ui16Code);
    if (ui16Code == 0) v.str(strPublicIp);
  }
  bool operator==(const PS2L_UDP_LoginFields&) const = default;
};

// 0x0002 to the rendezvous server  [u32 ui32ClientId]; the answer has no fields.
using L2PS_UDP_KeepAliveFields = ClientIdFields<ProtocolCommand::UdpKeepAlive>;
using PS2L_UDP_KeepAliveFields = NoFields<ProtocolCommand::UdpKeepAlive>;

// 0x0003 to the NAT-check server  [u32 ui32ClientId];
// the answer  [str strSelfAddr (ASCII, our address as the server saw it)].
using L2PS_UDP_GetSelfAddrFields = ClientIdFields<ProtocolCommand::UdpGetSelfAddr>;
struct PS2L_UDP_GetSelfAddrFields {
  static constexpr uint16_t kCommand = ProtocolCommand::UdpGetSelfAddr;
  std::string strSelfAddr;
  template <class V>
  void fields(V& v) {
    v.str(strSelfAddr);
  }
  bool operator==(const PS2L_UDP_GetSelfAddrFields&) const = default;
};

// 0x0080-0x0082 peer control packets, each  [u32 ui32ClientId] (the sender's own id).
using L2P_UDP_PingFields = ClientIdFields<ProtocolCommand::UdpPing>;
using L2P_UDP_PongFields = ClientIdFields<ProtocolCommand::UdpPong>;
using L2P_UDP_DeliverPingFields = ClientIdFields<ProtocolCommand::UdpDeliverPing>;

// The client's side.
using L2PS_UDP_Login = L2R_Message<L2PS_UDP_LoginFields>;
using L2PS_UDP_KeepAlive = L2R_Message<L2PS_UDP_KeepAliveFields>;
using L2PS_UDP_GetSelfAddr = L2R_Message<L2PS_UDP_GetSelfAddrFields>;
using PS2L_UDP_Login = R2L_Message<PS2L_UDP_LoginFields>;
using PS2L_UDP_KeepAlive = R2L_Message<PS2L_UDP_KeepAliveFields>;
using PS2L_UDP_GetSelfAddr = R2L_Message<PS2L_UDP_GetSelfAddrFields>;

using L2P_UDP_Ping = L2R_Message<L2P_UDP_PingFields>;
using L2P_UDP_Pong = L2R_Message<L2P_UDP_PongFields>;
using L2P_UDP_DeliverPing = L2R_Message<L2P_UDP_DeliverPingFields>;
using P2L_UDP_Ping = R2L_Message<L2P_UDP_PingFields>;
using P2L_UDP_Pong = R2L_Message<L2P_UDP_PongFields>;
using P2L_UDP_DeliverPing = R2L_Message<L2P_UDP_DeliverPingFields>;

// The rendezvous and NAT-check servers' side.
using L2PS_UDP_Login_In = R2L_Message<L2PS_UDP_LoginFields>;
using L2PS_UDP_KeepAlive_In = R2L_Message<L2PS_UDP_KeepAliveFields>;
using L2PS_UDP_GetSelfAddr_In = R2L_Message<L2PS_UDP_GetSelfAddrFields>;
using PS2L_UDP_Login_Out = L2R_Message<PS2L_UDP_LoginFields>;
using PS2L_UDP_KeepAlive_Out = L2R_Message<PS2L_UDP_KeepAliveFields>;
using PS2L_UDP_GetSelfAddr_Out = L2R_Message<PS2L_UDP_GetSelfAddrFields>;

// The datagram for a peer control packet: four zero bytes, then the packet.
// Empty when the message does not build.
std::vector<uint8_t> BuildPeerControlDatagram(L2R_Base& message);

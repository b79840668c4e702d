#pragma once

#include <cstdint>

// Command codes (the u16 after the length field) of every protocol the
// library speaks. A peer-server reply carries the code of the request it
// answers; each dispatcher handles only the codes of its own transport.
namespace ProtocolCommand {

// Client <-> UDP rendezvous server and NAT-check server.
inline constexpr uint16_t UdpLogin = 0x0001;
inline constexpr uint16_t UdpKeepAlive = 0x0002;
inline constexpr uint16_t UdpGetSelfAddr = 0x0003;

// Peer -> peer over uTP: accepted and ignored, never sent by us.
inline constexpr uint16_t P2PAlive = 0x0040;

// Peer <-> peer raw UDP control packets (sent behind four zero bytes).
inline constexpr uint16_t UdpPing = 0x0080;
inline constexpr uint16_t UdpPong = 0x0081;
inline constexpr uint16_t UdpDeliverPing = 0x0082;

// Client <-> peer server over TCP.
inline constexpr uint16_t PsConnect = 0x0100;
inline constexpr uint16_t PsLogin = 0x0101;
inline constexpr uint16_t PsHeartBit = 0x0102;
inline constexpr uint16_t PsShareFile = 0x0120;
inline constexpr uint16_t PsSearchSource = 0x0130;
inline constexpr uint16_t PsConnectBackRequest = 0x0140;
inline constexpr uint16_t PsConnectBackResponse = 0x0141;  // server -> client only
inline constexpr uint16_t PsSysConfig = 0x0150;            // server -> client only
inline constexpr uint16_t PsUserInfo = 0x0155;
inline constexpr uint16_t PsNatCheckResult = 0x0156;  // client -> server only

// Peer <-> peer over uTP.
inline constexpr uint16_t P2PHello = 0x0401;
inline constexpr uint16_t P2PHelloReply = 0x0402;
inline constexpr uint16_t P2PIgnored = 0x0403;  // accepted and ignored, never sent by us
inline constexpr uint16_t P2PRequestFile = 0x0405;
inline constexpr uint16_t P2PRequestFileReply = 0x0406;
inline constexpr uint16_t P2PSendPartFile = 0x0407;
inline constexpr uint16_t P2PSendPartFileReply = 0x0408;
inline constexpr uint16_t P2PCancelPartFile = 0x0409;

// LAN search broadcasts over UDP.
inline constexpr uint16_t LanSearchSource = 0x040B;
inline constexpr uint16_t LanSearchSourceReply = 0x040C;

}  // namespace ProtocolCommand

#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The one rule that sorts the datagrams arriving on the UDP socket. Three
// kinds of traffic share it:
//
//   from a server (rendezvous or NAT-check, same address text AND port):
//     [u16 len][u16 cmd][fields]                    a packet at offset 0
//   from anyone else, first word zero, at least 6 bytes:
//     [00 00 00 00][u16 len][u16 cmd][fields]       peer control
//   from anyone else, first word non-zero, at least 23 bytes:
//     [u32 connection id != 0][19 more header bytes][...]   uTP version 0
//
// Anything else from a peer (shorter than 6, or 6..22 bytes with a non-zero
// first word) is malformed; a server datagram of 2 bytes or less has no command.

enum class DatagramKind {
  ServerControl,   // dispatch as a server packet from offset 2
  ServerTooShort,  // dropped: "recv error server msg, length:%d"
  PeerControl,     // dispatch as a peer packet from offset 6
  PeerMalformed,   // dropped: "recv error udp packet len:%d ip:%s:%d"
  Utp,             // handed to the uTP layer
};

// An address as text and a port; an empty address matches no source.
struct UdpServerEndpoint {
  std::string address;
  uint16_t port = 0;
  bool Matches(const std::string& source_address, uint16_t source_port) const {
    return !address.empty() && address == source_address && port == source_port;
  }
};

// Pure: depends only on its arguments.
DatagramKind ClassifyDatagram(const uint8_t* bytes, size_t length, const std::string& source_address,
                              uint16_t source_port, const UdpServerEndpoint& rendezvous_server,
                              const UdpServerEndpoint& nat_server);

// True for the kinds the receive loop logs with "recv %s %d %d" before handling.
inline bool IsPeerControlCandidate(DatagramKind kind) {
  return kind == DatagramKind::PeerControl || kind == DatagramKind::PeerMalformed;
}

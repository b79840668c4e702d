#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "HostPort.h"
#include "Protocol/ProtocolPacket.h"

// What a UDP role does with one datagram, without the socket: the reply to
// send back to `source` from the address it came to, or nothing (dropped).
class IUdpDatagramHandler {
 public:
  virtual ~IUdpDatagramHandler() = default;
  virtual std::vector<uint8_t> OnDatagram(const uint8_t* bytes, size_t length, const HostPort& source) = 0;
};

// A client's request to a UDP server is one packet filling the datagram:
//
//   0          2           4
//   +----------+-----------+------------------------+
//   | u16 len  | u16 cmd   | fields to the datagram's end
//   +----------+-----------+------------------------+
//
// The client does not compare the length field with the datagram's size on
// its side, and neither do we: the packet ends where the datagram ends.
// Every request of the client carries its u32 id first, so a datagram
// shorter than kUdpRequestWithIdSize is not one of its requests.
// ParseUdpRequest is false for a datagram too short to hold the head.
inline constexpr size_t kUdpRequestWithIdSize = kPacketHeadSize + 4;

inline bool ParseUdpRequest(const uint8_t* bytes, size_t length, R2L_HEADER& header) {
  if (length < kPacketHeadSize) return false;
  return header.parse(bytes + 2, length - 2);
}

#pragma once

// uTP version 0 packet header: 23 bytes, big-endian, then an extension chain
// and (DATA only) the payload.
//
//   0       4       8       12      16  17  18  19      21      23
//   +-------+-------+-------+-------+---+---+---+-------+-------+----------
//   |conn id|ts sec |ts usec|ts diff|wnd|ext|typ|seq_nr |ack_nr | ext...
//   +-------+-------+-------+-------+---+---+---+-------+-------+----------
//
// Extension chain: [type of the next extension][length][length bytes] ...,
// ended by a next-type of 0. Selective ACK (1): bit i set means packet
// ack_nr + 2 + i arrived. Extension bits (2): 8 zero bytes, on SYN and SYN-ACK.

#include <cstddef>
#include <cstdint>
#include <span>

namespace utp {

enum PacketType : uint8_t { ST_DATA = 0, ST_FIN = 1, ST_STATE = 2, ST_RESET = 3, ST_SYN = 4 };
enum ExtensionType : uint8_t { EXT_NONE = 0, EXT_SACK = 1, EXT_BITS = 2 };

constexpr size_t kHeaderSize = 23;
constexpr size_t kWindowUnit = 350;
constexpr size_t kExtensionBitsSize = 8;

struct PacketHeader {
  uint32_t connection_id = 0;
  uint32_t ts_seconds = 0;
  uint32_t ts_micros = 0;
  uint32_t ts_difference = 0;
  uint8_t window = 0;
  uint8_t extension = 0;
  uint8_t type = 0;
  uint16_t seq_nr = 0;
  uint16_t ack_nr = 0;
};

struct ParsedPacket {
  PacketHeader header;
  std::span<const uint8_t> sack;     // empty when absent
  std::span<const uint8_t> payload;  // bytes after the extension chain
};

// Parses a datagram; false when it is not a well-formed version 0 packet.
bool ParsePacket(std::span<const uint8_t> datagram, ParsedPacket& out);

// Writes the 23-byte header at `out` (which holds at least kHeaderSize bytes).
void WriteHeader(const PacketHeader& header, uint8_t* out);

// The header's timestamp fields from a microsecond clock reading.
void StampTime(PacketHeader& header, uint64_t now_micros);
// The 32-bit microsecond value a peer's timestamp fields stand for.
inline uint32_t TimestampMicros(const PacketHeader& header) {
  return header.ts_seconds * 1000000u + header.ts_micros;
}

// Window byte for `free_bytes` of receive buffer: units of 350, rounded up, at most 255.
uint8_t EncodeWindow(size_t free_bytes);

// Sequence arithmetic modulo 2^16.
inline uint16_t SeqDistance(uint16_t from, uint16_t to) { return static_cast<uint16_t>(to - from); }

}  // namespace utp

/*
 * Sorts one datagram into a DatagramKind, looking first at its source and only then at its length
 * and first four bytes.
 */
#include "UdpSocketManagerClassify.h"

namespace {

constexpr size_t kMaxServerTooShort = 2;
constexpr size_t kMinPeerControl = 6;
constexpr size_t kMinUtp = 23;

bool FirstWordIsZero(const uint8_t* bytes, size_t length) {
  return length >= 4 && bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 0 && bytes[3] == 0;
}

}  // namespace

DatagramKind ClassifyDatagram(const uint8_t* bytes, size_t length, const std::string& source_address,
                              uint16_t source_port, const UdpServerEndpoint& rendezvous_server,
                              const UdpServerEndpoint& nat_server) {
  // The source is tested first, so a server packet that begins with zero bytes is not mistaken for
  // peer control.
  if (rendezvous_server.Matches(source_address, source_port) || nat_server.Matches(source_address, source_port)) {
    return length <= kMaxServerTooShort ? DatagramKind::ServerTooShort : DatagramKind::ServerControl;
  }
  const bool zero_prefixed = length >= kMinPeerControl && FirstWordIsZero(bytes, length);
  if (zero_prefixed) return DatagramKind::PeerControl;
  // Five zero bytes end up here too; with a non-zero first word, 22 bytes are malformed and 23 are
  // uTP.
  if (length < kMinUtp) return DatagramKind::PeerMalformed;
  return DatagramKind::Utp;
}

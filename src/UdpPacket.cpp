/*
 * Prefixes a built packet with zero bytes; a failed build never yields a bare prefix.
 */
#include "UdpPacket.h"

std::vector<uint8_t> BuildPeerControlDatagram(L2R_Base& message) {
  std::vector<uint8_t> packet = message.build();
  if (packet.empty()) return {};
  std::vector<uint8_t> datagram(kPeerControlPrefixSize, 0);
  datagram.insert(datagram.end(), packet.begin(), packet.end());
  return datagram;
}

/*
 * Answers a self-address request with the sender's own address as text; other datagrams get an
 * empty result and raise the drop count.
 */
#include "NatCheckRole.h"

#include "UdpPacket.h"

std::vector<uint8_t> NatCheckRole::OnDatagram(const uint8_t* bytes, size_t length, const HostPort& source) {
  R2L_HEADER header;
  L2PS_UDP_GetSelfAddrFields request;
  // Order matters: the header's command and body are meaningful only after ParseUdpRequest has
  // succeeded.
  if (length < kUdpRequestWithIdSize || !ParseUdpRequest(bytes, length, header) ||
      header.ui16Command != ProtocolCommand::UdpGetSelfAddr || !ReadMessage(header, request)) {
    ++dropped_;
    return {};
  }
  PS2L_UDP_GetSelfAddrFields answer;
  answer.strSelfAddr = source.Text();
  return BuildMessage(answer);
}

uint64_t NatCheckRole::TakeDropped() {
  const uint64_t dropped = dropped_;
  dropped_ = 0;
  return dropped;
}

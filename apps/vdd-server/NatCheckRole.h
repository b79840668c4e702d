#pragma once

#include "UdpDatagramHandler.h"

// The NAT-check server's dispatch, without the socket and without state:
//
//   L2PS_UDP_GetSelfAddr {id}  -> PS2L_UDP_GetSelfAddr {"ip:port" of the source}
//   anything else              -> dropped
//
// The client compares this address with the one the rendezvous server saw:
// the same address and port means its NAT maps one local port to one
// public port whatever the destination (cone), another port that it maps
// per destination (symmetric).
class NatCheckRole final : public IUdpDatagramHandler {
 public:
  std::vector<uint8_t> OnDatagram(const uint8_t* bytes, size_t length, const HostPort& source) override;

  // Datagrams dropped since the last call, which resets the count.
  uint64_t TakeDropped();

 private:
  uint64_t dropped_ = 0;
};

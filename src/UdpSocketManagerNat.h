#pragma once

#include <string>

// NAT types as the UDP side reports them (EVT_NAT_TYPE) and the peer server
// receives them.
enum NatType : int {
  NAT_TYPE_UNKNOWN = 0,
  NAT_TYPE_FAILED = 1,
  NAT_TYPE_SYMMETRIC = 2,
  NAT_TYPE_CONE = 3,
  NAT_TYPE_DYNAMIC = 4,
};

// Compares this client's public address as the rendezvous server and the
// NAT-check server saw it, each "address:port" (split at the first ':'):
// same address and port - cone (3); same address, other port - symmetric (2);
// other address - dynamic (4). Pure.
NatType NatTypeFromViews(const std::string& rendezvous_view, const std::string& nat_view);

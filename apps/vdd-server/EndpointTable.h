#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>

#include "HostPort.h"

// Each client's public UDP endpoint, as the rendezvous role saw it when the
// client logged in over UDP. The peer role reads it for source searches and
// connect-back relays; the rendezvous role writes it. Same thread only.
class EndpointTable {
 public:
  void Set(uint32_t client_id, HostPort endpoint) { endpoints_[client_id] = std::move(endpoint); }
  void Erase(uint32_t client_id) { endpoints_.erase(client_id); }
  std::optional<HostPort> Find(uint32_t client_id) const {
    const auto found = endpoints_.find(client_id);
    if (found == endpoints_.end()) return std::nullopt;
    return found->second;
  }
  size_t size() const { return endpoints_.size(); }

 private:
  std::unordered_map<uint32_t, HostPort> endpoints_;
};

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// An address as the client writes and reads it: host, ':' and a decimal
// port. The client takes the host as everything before the first colon, so
// only IPv4 text and names are accepted here (no IPv6 literals).
struct HostPort {
  std::string host;
  uint16_t port = 0;

  std::string Text() const;
  bool operator==(const HostPort&) const = default;
};

inline constexpr size_t kMaxHostLength = 253;  // a DNS name at most

// Nullopt for an empty or overlong host, a missing colon, a second colon or a port that
// is not a decimal number in 0-65535.
std::optional<HostPort> ParseHostPort(std::string_view text);

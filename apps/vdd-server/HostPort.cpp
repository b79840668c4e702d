/*
 * Converts between an address and its "host:port" text; parsing checks the form only and resolves
 * nothing.
 */
#include "HostPort.h"

#include <charconv>

std::string HostPort::Text() const { return host + ":" + std::to_string(port); }

std::optional<HostPort> ParseHostPort(std::string_view text) {
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon > kMaxHostLength) return std::nullopt;
  const std::string_view host = text.substr(0, colon);
  const std::string_view port = text.substr(colon + 1);
  if (port.empty() || port.find(':') != std::string_view::npos) return std::nullopt;
  unsigned value = 0;
  const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
  // The end check refuses trailing characters such as "80x", and the range check refuses 70000,
  // which fits unsigned but would be cut by the cast to 16 bits.
  if (error != std::errc() || end != port.data() + port.size() || value > 0xFFFF) return std::nullopt;
  return HostPort{std::string(host), static_cast<uint16_t>(value)};
}

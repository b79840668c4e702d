#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The IPv4 address and net mask of one interface that is up (loopback left
// out), as dotted text and as numbers in host byte order.
struct AdapterIPv4 {
  std::string name;
  std::string address;
  std::string netmask;
  uint32_t addressValue = 0;
  uint32_t netmaskValue = 0;
};

// Every IPv4 address of every interface that is up, in the system's order.
std::vector<AdapterIPv4> GetAdapterIPv4Addresses();

// The hardware address of the first interface (by index) that is not
// loopback and has a non-zero address: 12 upper-case hex digits, or empty
// when there is none.
std::string GetFirstMacAddress();

// The hardware address text of /sys/class/net/<name>/address ("aa:bb:...")
// as 12 upper-case hex digits; empty when it is not a 6-byte non-zero address.
std::string MacDigitsFromSysfsText(const std::string& text);

/*
 * Lists the IPv4 addresses of the machine's active interfaces and finds a hardware address to
 * represent it. The addresses come from getifaddrs, the hardware address from sysfs text that is
 * checked and normalised digit by digit. Failures of the system calls give empty results, not
 * errors.
 */
#include "platform/win/Adapters.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstring>
#include <fstream>
#include <memory>

namespace {

std::string DottedText(in_addr address) {
  char text[INET_ADDRSTRLEN] = {};
  return inet_ntop(AF_INET, &address, text, sizeof text) ? std::string(text) : std::string();
}

// The family was checked to be AF_INET, so the storage holds a sockaddr_in.
in_addr IPv4Of(const sockaddr* storage) {
  // Copying into a real sockaddr_in avoids reading the generic storage through a pointer of
  // another type.
  sockaddr_in ipv4{};
  std::memcpy(&ipv4, storage, sizeof ipv4);
  return ipv4.sin_addr;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::vector<AdapterIPv4> GetAdapterIPv4Addresses() {
  std::vector<AdapterIPv4> adapters;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return adapters;
  // Frees the whole list on every way out; the entries are only borrowed from it.
  const std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> owner(list, &freeifaddrs);
  for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    // An interface can have no address at all, and one with several addresses appears once for
    // each.
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
    if (!(entry->ifa_flags & IFF_UP) || (entry->ifa_flags & IFF_LOOPBACK)) continue;
    AdapterIPv4 adapter;
    adapter.name = entry->ifa_name ? entry->ifa_name : "";
    const in_addr address = IPv4Of(entry->ifa_addr);
    const in_addr netmask = entry->ifa_netmask ? IPv4Of(entry->ifa_netmask) : in_addr{};
    adapter.address = DottedText(address);
    adapter.netmask = DottedText(netmask);
    adapter.addressValue = ntohl(address.s_addr);
    adapter.netmaskValue = ntohl(netmask.s_addr);
    adapters.push_back(std::move(adapter));
  }
  return adapters;
}

std::string MacDigitsFromSysfsText(const std::string& text) {
  std::string digits;
  bool nonZero = false;
  for (char c : text) {
    if (c == ':' || c == '\n') continue;
    const int value = HexValue(c);
    // A thirteenth digit fails the whole text, so longer hardware addresses are refused and not
    // cut to 6 bytes.
    if (value < 0 || digits.size() == 12) return {};
    nonZero = nonZero || value != 0;
    digits.push_back("0123456789ABCDEF"[value]);
  }
  // "00:1a:2b:3c:4d:5e" becomes "001A2B3C4D5E"; "00:00:00:00:00:00" has 12 digits but none that is
  // non-zero, so it gives an empty string.
  return digits.size() == 12 && nonZero ? digits : std::string();
}

std::string GetFirstMacAddress() {
  struct if_nameindex* names = if_nameindex();
  if (!names) return {};
  const std::unique_ptr<struct if_nameindex, decltype(&if_freenameindex)> owner(names, &if_freenameindex);
  // The array ends with an entry whose index is 0.
  for (const struct if_nameindex* entry = names; entry->if_index != 0; ++entry) {
    const std::string name = entry->if_name ? entry->if_name : "";
    if (name.empty() || name == "lo") continue;
    std::ifstream file("/sys/class/net/" + name + "/address");
    std::string text;
    if (!std::getline(file, text)) continue;
    const std::string digits = MacDigitsFromSysfsText(text);
    if (!digits.empty()) return digits;
  }
  return {};
}

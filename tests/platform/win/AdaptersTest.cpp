/*
 * Checks the reading of network adapters: the conversion of a hardware address from text to digits
 * on fixed samples, the other two calls on the machine the test runs on. As the interfaces are not
 * known beforehand, those tests compare the answers with /sys/class/net or with inet_pton and also
 * pass when there are none.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <filesystem>
#include <fstream>

#include "platform/win/Adapters.h"

namespace {

TEST(Adapters, MacDigitsFromSysfsText) {
  const struct {
    const char* text;
    const char* digits;
  } cases[] = {
      {"02:fc:0a:00:00:01\n", "02FC0A000001"},
      {"AA:BB:CC:DD:EE:FF", "AABBCCDDEEFF"},
      {"00:00:00:00:00:00\n", ""},     // no address
      {"02:fc:0a:00:00\n", ""},        // too short
      {"02:fc:0a:00:00:01:02\n", ""},  // too long (e.g. InfiniBand)
      {"zz:fc:0a:00:00:01\n", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(MacDigitsFromSysfsText(c.text), c.digits) << c.text;
}

TEST(Adapters, FirstMacIsTheFirstRealInterfaceAddress) {
  const std::string mac = GetFirstMacAddress();
  bool anyReal = false;
  bool matched = false;
  // The directory order need not be the order the function uses, so the test asks only that the
  // result belongs to some interface other than lo.
  for (const auto& entry : std::filesystem::directory_iterator("/sys/class/net")) {
    if (entry.path().filename() == "lo") continue;
    std::ifstream file(entry.path() / "address");
    std::string text;
    std::getline(file, text);
    const std::string digits = MacDigitsFromSysfsText(text);
    anyReal = anyReal || !digits.empty();
    matched = matched || (!digits.empty() && digits == mac);
  }
  // An empty result is right exactly when no interface has a usable address.
  EXPECT_EQ(mac.empty(), !anyReal);
  if (!mac.empty()) {
    EXPECT_TRUE(matched) << mac << " is the address of one of the interfaces";
  }
}

TEST(Adapters, IPv4AddressesAreConsistentAndNotLoopback) {
  for (const AdapterIPv4& adapter : GetAdapterIPv4Addresses()) {
    in_addr parsed{};
    ASSERT_EQ(inet_pton(AF_INET, adapter.address.c_str(), &parsed), 1) << adapter.address;
    EXPECT_EQ(ntohl(parsed.s_addr), adapter.addressValue);
    ASSERT_EQ(inet_pton(AF_INET, adapter.netmask.c_str(), &parsed), 1) << adapter.netmask;
    EXPECT_EQ(ntohl(parsed.s_addr), adapter.netmaskValue);
    EXPECT_NE(adapter.addressValue >> 24, 127u) << adapter.name;
    EXPECT_FALSE(adapter.name.empty());
  }
}

}  // namespace

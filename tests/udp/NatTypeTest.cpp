/*
 * Checks NatTypeFromViews on pairs of address strings: equal views give cone, a different port
 * symmetric, and a different address dynamic whatever the port.
 */
#include <gtest/gtest.h>

#include "UdpSocketManagerNat.h"

namespace {

struct Case {
  const char* rendezvous_view;
  const char* nat_view;
  NatType expected;
};

TEST(NatTypeRules, FromTheTwoViews) {
  // In the last row the port parts are 5000:9 and 5000, which differ as text, hence symmetric.
  const Case cases[] = {
      {"1.2.3.4:5000", "1.2.3.4:5000", NAT_TYPE_CONE},
      {"1.2.3.4:5000", "1.2.3.4:5001", NAT_TYPE_SYMMETRIC},
      {"1.2.3.4:5000", "1.2.3.5:5000", NAT_TYPE_DYNAMIC},
      {"1.2.3.4:5000", "1.2.3.5:5001", NAT_TYPE_DYNAMIC},
      // Split at the first colon only; a missing port is an empty one.
      {"1.2.3.4", "1.2.3.4", NAT_TYPE_CONE},
      {"1.2.3.4", "1.2.3.4:5000", NAT_TYPE_SYMMETRIC},
      {"1.2.3.4:5000:9", "1.2.3.4:5000:9", NAT_TYPE_CONE},
      {"1.2.3.4:5000:9", "1.2.3.4:5000", NAT_TYPE_SYMMETRIC},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NatTypeFromViews(c.rendezvous_view, c.nat_view), c.expected) << c.rendezvous_view << " / " << c.nat_view;
  }
}

}  // namespace

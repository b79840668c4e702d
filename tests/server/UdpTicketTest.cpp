/*
 * Makes tickets with UdpTicket::Make and hands them to Verify unchanged, for another client,
 * secret or time, or with parts altered. The time is an argument, so results don't depend on the
 * real clock. Refusals are told apart as expired, wrong client or secret, and malformed.
 */
#include "UdpTicket.h"

#include <gtest/gtest.h>

namespace {

constexpr const char* kSecret = "sixteen-byte-key!";

// Pins the construction the rendezvous role relies on; the digest was made
// independently with: printf 'vdd-udp-ticket:1000:1800000000' | openssl dgst -sha256 -hmac 'sixteen-byte-key!'
TEST(UdpTicket, MatchesTheDocumentedConstruction) {
  EXPECT_EQ(UdpTicket::Make(kSecret, 1000, 1800000000),
            "1800000000.d22ed20914b6ea23f7ddec2006802e539d8748d34f45bc94abe33d3be482049d");
}

TEST(UdpTicket, VerifiesOnlyForItsClientSecretAndTime) {
  const std::string ticket = UdpTicket::Make(kSecret, 4000000000u, 2000);
  using V = UdpTicket::Verdict;
  EXPECT_EQ(UdpTicket::Verify(kSecret, 4000000000u, ticket, 1999), V::kValid);
  // The expiry time itself is still valid; 2001 is the first one refused.
  EXPECT_EQ(UdpTicket::Verify(kSecret, 4000000000u, ticket, 2000), V::kValid);
  EXPECT_EQ(UdpTicket::Verify(kSecret, 4000000000u, ticket, 2001), V::kExpired);
  EXPECT_EQ(UdpTicket::Verify(kSecret, 4000000002u, ticket, 1000), V::kWrongClientOrSecret);
  EXPECT_EQ(UdpTicket::Verify("another-secret-of-16", 4000000000u, ticket, 1000), V::kWrongClientOrSecret);
}

TEST(UdpTicket, ForgedExpiryDoesNotVerify) {
  const std::string ticket = UdpTicket::Make(kSecret, 7, 2000);
  // Joins the new expiry 9000 to the digest made for 2000. Time 1000 lies before both, so the
  // refusal comes from the digest and not from the clock.
  const std::string later = "9000" + ticket.substr(ticket.find('.'));
  EXPECT_EQ(UdpTicket::Verify(kSecret, 7, later, 1000), UdpTicket::Verdict::kWrongClientOrSecret);
}

TEST(UdpTicket, MalformedTicketsAreRefused) {
  const std::string good = UdpTicket::Make(kSecret, 7, 2000);
  const std::string digest = good.substr(good.find('.') + 1);
  // 02000 equals 2000 as a number but is refused for its form. The last entry has 21 digits, more
  // than 64 bits can hold.
  const std::string cases[] = {
      "",
      "2000",
      "." + digest,
      "02000." + digest,
      "20x0." + digest,
      "-2000." + digest,
      "2000." + digest.substr(1),
      "2000." + digest + "0",
      "123456789012345678901." + digest,
  };
  for (const std::string& ticket : cases)
    EXPECT_EQ(UdpTicket::Verify(kSecret, 7, ticket, 1000), UdpTicket::Verdict::kMalformed) << ticket;
}

}  // namespace

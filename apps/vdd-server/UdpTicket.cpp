/*
 * Makes and checks login tickets that carry their own expiry and an HMAC over client id and
 * expiry. Make and Verify both go through Digest, so a ticket matches only when secret, id and
 * expiry agree. Verify checks the form first, then the digest, then the time, and returns the
 * first failure.
 */
#include "UdpTicket.h"

#include <array>
#include <charconv>
#include <ctime>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace UdpTicket {
namespace {

constexpr size_t kDigestHexDigits = 64;
// The largest uint64_t, 18446744073709551615, has 20 digits; a larger 20-digit number fails in
// from_chars and counts as malformed.
constexpr size_t kMaxExpiryDigits = 20;

std::string Digest(std::string_view secret, uint32_t client_id, uint64_t expiry) {
  const std::string message = "vdd-udp-ticket:" + std::to_string(client_id) + ":" + std::to_string(expiry);
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest.data(), &length);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0x0F];
  }
  return hex;
}

}  // namespace

std::string Make(std::string_view secret, uint32_t client_id, uint64_t expiry_unix_seconds) {
  return std::to_string(expiry_unix_seconds) + "." + Digest(secret, client_id, expiry_unix_seconds);
}

Verdict Verify(std::string_view secret, uint32_t client_id, std::string_view ticket, uint64_t now_unix_seconds) {
  const size_t dot = ticket.find('.');
  if (dot == std::string_view::npos || dot == 0 || dot > kMaxExpiryDigits ||
      ticket.size() - dot - 1 != kDigestHexDigits)
    return Verdict::kMalformed;
  const std::string_view expiry_text = ticket.substr(0, dot);
  // Digest rebuilds the expiry from the number, so without this check 0123 would pass as another
  // spelling of 123; a lone 0 is allowed.
  if (expiry_text.size() > 1 && expiry_text[0] == '0') return Verdict::kMalformed;
  uint64_t expiry = 0;
  const auto [end, problem] = std::from_chars(expiry_text.data(), expiry_text.data() + expiry_text.size(), expiry);
  if (problem != std::errc() || end != expiry_text.data() + expiry_text.size()) return Verdict::kMalformed;
  const std::string expected = Digest(secret, client_id, expiry);
  // The form check fixed the length at 64, so both sides hold enough bytes. Upper-case hex digits
  // do not match.
  if (CRYPTO_memcmp(expected.data(), ticket.data() + dot + 1, kDigestHexDigits) != 0)
    return Verdict::kWrongClientOrSecret;
  // Compared last, so kExpired is returned only for a ticket whose digest matched.
  if (now_unix_seconds > expiry) return Verdict::kExpired;
  return Verdict::kValid;
}

const char* VerdictName(Verdict verdict) {
  switch (verdict) {
    case Verdict::kValid: return "valid";
    case Verdict::kMalformed: return "malformed";
    case Verdict::kWrongClientOrSecret: return "wrong client or secret";
    case Verdict::kExpired: return "expired";
  }
  return "unknown";
}

uint64_t NowUnixSeconds() { return static_cast<uint64_t>(std::time(nullptr)); }

}  // namespace UdpTicket

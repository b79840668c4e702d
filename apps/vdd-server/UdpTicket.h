#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The UDP login ticket. The peer server hands it out in PS2C_Login; the
// client presents it unchanged, with its client id, in its UDP login; the
// rendezvous role checks it with the same secret, without any shared state:
//
//   ticket = <expiry> "." hex(HMAC-SHA256(secret, "vdd-udp-ticket:" <client id> ":" <expiry>))
//
// <client id> is the unsigned 32-bit id and <expiry> the Unix time in
// seconds after which the ticket is refused, both in decimal without
// leading zeros; the hex digest is 64 lower-case digits. Example:
//   1798000000.3f0c...e1   (10 + 1 + 64 = 75 characters)

namespace UdpTicket {

std::string Make(std::string_view secret, uint32_t client_id, uint64_t expiry_unix_seconds);

enum class Verdict { kValid, kMalformed, kWrongClientOrSecret, kExpired };

// The rendezvous role's check. `now_unix_seconds` is the current time; a
// ticket is valid up to and including its expiry second. The digest is
// compared in constant time.
Verdict Verify(std::string_view secret, uint32_t client_id, std::string_view ticket, uint64_t now_unix_seconds);

const char* VerdictName(Verdict verdict);

uint64_t NowUnixSeconds();

}  // namespace UdpTicket

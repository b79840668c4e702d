// Feeds arbitrary datagrams from a handful of sources to the rendezvous and
// NAT-check dispatch, with the clock moving and lapses swept in between.
// Input: records of [selector u8][length u8][bytes]. Selector bits:
//   0-1 source (four endpoints), 2 NAT-check role instead of rendezvous,
//   3 replace the bytes with a valid login for id = first byte (so the
//   accepted paths are reached), 4 sweep after it, 5-7 seconds to advance.
// Checked: the table never passes its cap and matches the endpoint table,
// and no answer is larger than its request (no amplification) except
// NAT-check answers, which stay within one short address.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "NatCheckRole.h"
#include "RendezvousRole.h"
#include "ServerLog.h"
#include "UdpPacket.h"
#include "UdpTicket.h"

namespace {

constexpr const char* kSecret = "fuzz-udp-ticket-secret-0123";
constexpr uint64_t kUnixNow = 1800000000;
constexpr size_t kLongestNatCheckAnswer = 4 + 2 + 21;  // "255.255.255.255:65535"

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ServerLog::SetEnabled(false);
  RendezvousRoleConfig config;
  config.ticket_secret = kSecret;
  config.login_lapse_seconds = 5;
  config.max_clients = 4;
  EndpointTable endpoints;
  uint64_t now_ms = 1;
  RendezvousRole rendezvous(config, endpoints, [&now_ms] { return now_ms; }, [] { return kUnixNow; });
  NatCheckRole natcheck;
  const HostPort sources[] = {{"192.0.2.1", 1}, {"192.0.2.1", 2}, {"198.51.100.9", 65535}, {"0.0.0.0", 0}};

  size_t at = 0;
  while (at + 2 <= size) {
    const uint8_t selector = data[at];
    const size_t length = std::min<size_t>(data[at + 1], size - at - 2);
    std::vector<uint8_t> bytes(data + at + 2, data + at + 2 + length);
    at += 2 + length;
    if (selector & 0x08) {
      const uint32_t id = bytes.empty() ? 0 : bytes[0];
      bytes = BuildMessage(L2PS_UDP_LoginFields{id, UdpTicket::Make(kSecret, id, kUnixNow)});
    }
    const HostPort& source = sources[selector & 0x03];
    if (selector & 0x04) {
      const std::vector<uint8_t> reply = natcheck.OnDatagram(bytes.data(), bytes.size(), source);
      if (reply.size() > kLongestNatCheckAnswer) std::abort();
    } else {
      const std::vector<uint8_t> reply = rendezvous.OnDatagram(bytes.data(), bytes.size(), source);
      if (reply.size() > bytes.size()) std::abort();
    }
    now_ms += static_cast<uint64_t>((selector >> 5) & 0x07) * 1000;
    if (selector & 0x10) rendezvous.Sweep();
    if (rendezvous.clients() > config.max_clients || endpoints.size() != rendezvous.clients()) std::abort();
  }
  return 0;
}

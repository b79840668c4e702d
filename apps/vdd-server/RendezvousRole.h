#pragma once

#include <cstdint>
#include <functional>
#include <unordered_map>

#include "EndpointTable.h"
#include "ServerConfig.h"
#include "UdpDatagramHandler.h"

// The rendezvous server's dispatch, without the socket:
//
//   L2PS_UDP_Login {id, ticket}   -> PS2L_UDP_Login {0, "ip:port"} when the
//                                    ticket is the peer role's for this id,
//                                    else {code} with one of the codes below
//   L2PS_UDP_KeepAlive {id}       -> PS2L_UDP_KeepAlive, only from the
//                                    endpoint that id logged in from
//   anything else                 -> dropped
//
// An accepted login records the source as the client's public UDP endpoint
// in the EndpointTable; a login that sees neither login nor keep-alive for
// `login_lapse_seconds` lapses at the next Sweep and leaves the table.
class RendezvousRole final : public IUdpDatagramHandler {
 public:
  // Refusal codes of PS2L_UDP_Login (any non-zero code is a refusal to the client).
  enum RefusalCode : uint16_t {
    kTicketMalformed = 1,  // missing, cut short or not a ticket at all
    kTicketNotForClient = 2,  // another id's ticket, or another secret's
    kTicketExpired = 3,
    kServerFull = 4,  // max_clients logged in; the client retries
  };

  // `now_ms` is a monotonic millisecond clock, `now_unix_seconds` the wall
  // clock the tickets' expiry is compared with.
  RendezvousRole(const RendezvousRoleConfig& config, EndpointTable& endpoints, std::function<uint64_t()> now_ms,
                 std::function<uint64_t()> now_unix_seconds);

  std::vector<uint8_t> OnDatagram(const uint8_t* bytes, size_t length, const HostPort& source) override;

  // Lapses the logins that have been silent too long. Called about once a
  // second; also logs how many datagrams were dropped since the last call.
  void Sweep();

  size_t clients() const { return clients_.size(); }
  uint64_t dropped() const { return dropped_total_; }

 private:
  struct Client {
    HostPort endpoint;
    uint64_t last_heard_ms = 0;
  };

  std::vector<uint8_t> OnLogin(R2L_HEADER& header, const HostPort& source);
  std::vector<uint8_t> OnKeepAlive(R2L_HEADER& header, const HostPort& source);
  std::vector<uint8_t> Refuse(RefusalCode code, uint32_t client_id, const HostPort& source, const char* why);
  std::vector<uint8_t> Drop();
  // Refusals can be had for a few bytes each, so their lines are budgeted.
  bool MayLogRefusal();

  const RendezvousRoleConfig& config_;
  EndpointTable& endpoints_;
  std::function<uint64_t()> now_ms_;
  std::function<uint64_t()> now_unix_seconds_;
  std::unordered_map<uint32_t, Client> clients_;
  uint64_t dropped_since_sweep_ = 0;
  uint64_t dropped_total_ = 0;
  uint32_t refusal_lines_left_ = kRefusalLinesPerSweep;
  uint64_t refusals_unlogged_ = 0;

  static constexpr uint32_t kRefusalLinesPerSweep = 20;
};

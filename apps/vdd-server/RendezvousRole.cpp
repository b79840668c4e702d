/*
 * Answers rendezvous datagrams: OnDatagram hands each one to the handler for its command, and the
 * bytes that come back are the reply, empty when there is none. A login with a valid ticket writes
 * the sender's endpoint both to clients_ and to the shared EndpointTable, a keep-alive only renews
 * the time of an existing login, and Sweep removes lapsed logins from both tables together. Sweep
 * also reports and resets the drop and refusal counters that the handlers raise in between, so the
 * log budget depends on it being called regularly.
 */
#include "RendezvousRole.h"

#include "ServerLog.h"
#include "UdpPacket.h"
#include "UdpTicket.h"

namespace {

constexpr const char* kRole = "rendezvous";

}  // namespace

RendezvousRole::RendezvousRole(const RendezvousRoleConfig& config, EndpointTable& endpoints,
                               std::function<uint64_t()> now_ms, std::function<uint64_t()> now_unix_seconds)
    : config_(config),
      endpoints_(endpoints),
      now_ms_(std::move(now_ms)),
      now_unix_seconds_(std::move(now_unix_seconds)) {}

std::vector<uint8_t> RendezvousRole::OnDatagram(const uint8_t* bytes, size_t length, const HostPort& source) {
  // Every request starts with the client's id; without one there is nobody
  // to answer, and a refusal would make this server a reflector.
  R2L_HEADER header;
  if (length < kUdpRequestWithIdSize || !ParseUdpRequest(bytes, length, header)) return Drop();
  switch (header.ui16Command) {
    case ProtocolCommand::UdpLogin:
      return OnLogin(header, source);
    case ProtocolCommand::UdpKeepAlive:
      return OnKeepAlive(header, source);
    default:
      return Drop();
  }
}

std::vector<uint8_t> RendezvousRole::OnLogin(R2L_HEADER& header, const HostPort& source) {
  L2PS_UDP_LoginFields login;
  // The id goes only into Refuse's log line; the reply carries just the code.
  if (!ReadMessage(header, login)) return Refuse(kTicketMalformed, login.ui32ClientId, source, "no whole ticket");

  // The ticket is checked before clients_ is touched, so a refused login neither adds an entry nor
  // moves the endpoint of a client already logged in.
  switch (UdpTicket::Verify(config_.ticket_secret, login.ui32ClientId, login.strUdpTicket, now_unix_seconds_())) {
    case UdpTicket::Verdict::kValid:
      break;
    case UdpTicket::Verdict::kMalformed:
      return Refuse(kTicketMalformed, login.ui32ClientId, source, "ticket malformed");
    case UdpTicket::Verdict::kWrongClientOrSecret:
      return Refuse(kTicketNotForClient, login.ui32ClientId, source, "ticket not for this client");
    case UdpTicket::Verdict::kExpired:
      return Refuse(kTicketExpired, login.ui32ClientId, source, "ticket expired");
  }

  auto found = clients_.find(login.ui32ClientId);
  const bool fresh = found == clients_.end();
  if (fresh) {
    // The limit holds only for new ids. With max_clients 2 and ids 7 and 9 logged in, 7 may log in
    // again while 11 is refused. A lapsed login counts until Sweep has erased it.
    if (clients_.size() >= config_.max_clients) return Refuse(kServerFull, login.ui32ClientId, source, "server full");
    found = clients_.emplace(login.ui32ClientId, Client{}).first;
  }
  Client& client = found->second;
  // The client re-sends its login until an answer arrives: only a new or
  // moved endpoint is worth a line.
  if (fresh || client.endpoint != source)
    ServerLog::Line(kRole, "{} client {} logged in ({} clients)", source.Text(), login.ui32ClientId,
                    clients_.size());
  // Stored after the test above, which needs the previous endpoint to notice a move.
  client.endpoint = source;
  client.last_heard_ms = now_ms_();
  endpoints_.Set(login.ui32ClientId, source);

  PS2L_UDP_LoginFields answer;
  answer.strPublicIp = source.Text();
  return BuildMessage(answer);
}

std::vector<uint8_t> RendezvousRole::OnKeepAlive(R2L_HEADER& header, const HostPort& source) {
  L2PS_UDP_KeepAliveFields keep_alive;
  if (!ReadMessage(header, keep_alive)) return Drop();
  // Only the endpoint that logged in keeps the login: anyone may write an
  // id, and a client whose mapping moved is better served by a silence that
  // makes it log in again (and so record the new endpoint).
  const auto found = clients_.find(keep_alive.ui32ClientId);
  if (found == clients_.end() || found->second.endpoint != source) return Drop();
  found->second.last_heard_ms = now_ms_();
  return BuildMessage(PS2L_UDP_KeepAliveFields{});
}

std::vector<uint8_t> RendezvousRole::Refuse(RefusalCode code, uint32_t client_id, const HostPort& source,
                                            const char* why) {
  // The budget governs the log line alone; the client gets its refusal code either way.
  if (MayLogRefusal()) ServerLog::Line(kRole, "{} client {} login refused: {}", source.Text(), client_id, why);
  PS2L_UDP_LoginFields answer;
  answer.ui16Code = code;
  return BuildMessage(answer);
}

std::vector<uint8_t> RendezvousRole::Drop() {
  // This counter restarts at every Sweep, while dropped_total_ keeps the sum for dropped().
  ++dropped_since_sweep_;
  ++dropped_total_;
  return {};
}

bool RendezvousRole::MayLogRefusal() {
  // With 20 lines per sweep, 25 refusals between two sweeps give 20 lines and a count of 5 in the
  // next summary.
  if (refusal_lines_left_ > 0) {
    --refusal_lines_left_;
    return true;
  }
  ++refusals_unlogged_;
  return false;
}

void RendezvousRole::Sweep() {
  const uint64_t now = now_ms_();
  const uint64_t lapse_ms = uint64_t{config_.login_lapse_seconds} * 1000;
  for (auto it = clients_.begin(); it != clients_.end();) {
    // The unsigned difference relies on a clock that never runs backwards. With a lapse of 60 s, a
    // client silent for exactly 60000 ms stays and one silent for 60001 ms goes.
    if (now - it->second.last_heard_ms <= lapse_ms) {
      ++it;
      continue;
    }
    ServerLog::Line(kRole, "{} client {} login lapsed", it->second.endpoint.Text(), it->first);
    // Must come before the erase below, which invalidates `it` and with it the id read here.
    endpoints_.Erase(it->first);
    it = clients_.erase(it);
  }
  if (dropped_since_sweep_ > 0 || refusals_unlogged_ > 0)
    ServerLog::Line(kRole, "{} datagrams dropped, {} refusals not logged", dropped_since_sweep_, refusals_unlogged_);
  dropped_since_sweep_ = 0;
  refusals_unlogged_ = 0;
  refusal_lines_left_ = kRefusalLinesPerSweep;
}

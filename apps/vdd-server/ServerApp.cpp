/*
 * Builds the enabled roles from one ServerConfig, binds them on a shared io_context and runs a
 * timer for the periodic upkeep of the UDP roles. Start goes peer, login, rendezvous, NAT check:
 * StartPeer sets peer_address_, which StartLogin reads, and ScheduleSweep comes last because it
 * looks at which UDP roles exist. The roles keep references to members of this object, such as
 * endpoints_, registry_ and parts of config_, so these must stay in place while the roles live.
 */
#include "ServerApp.h"

#include <chrono>

#include <json/json.h>
#include <openssl/rand.h>

#include "ServerLog.h"
#include "UdpTicket.h"

namespace {

uint32_t RandomSeed() {
  uint32_t seed = 0;
  // If no random bytes can be had the seed is 1, whereas RandomStreamKey below passes the failure
  // on to its caller.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&seed), sizeof seed) != 1) seed = 1;
  return seed;
}

bool RandomStreamKey(StreamKey& key) { return RAND_bytes(key.data(), static_cast<int>(key.size())) == 1; }

uint64_t MonotonicMs() {
  // steady_clock does not jump when the system time is set, so login lapses are unaffected; ticket
  // expiry uses the wall clock instead.
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

}  // namespace

std::string AddressListJson(const std::vector<std::string>& addresses) {
  // Created as an array so that an empty list is written as [] and not as null.
  Json::Value list(Json::arrayValue);
  for (const std::string& address : addresses) list.append(address);
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  return Json::writeString(writer, list);
}

ServerApp::ServerApp(boost::asio::io_context& io, ServerConfig config)
    : io_(io), config_(std::move(config)), registry_(RandomSeed()), sweep_timer_(io) {}

ServerApp::~ServerApp() = default;

bool ServerApp::Start(std::string& error) {
  if (config_.peer.enabled && !StartPeer(error)) return false;
  if (config_.login.enabled && !StartLogin(error)) return false;
  if (config_.rendezvous.enabled && !StartRendezvous(error)) return false;
  if (config_.natcheck.enabled && !StartNatCheck(error)) return false;
  ScheduleSweep();
  return true;
}

void ServerApp::Stop() {
  // A role that is disabled or was not reached by Start has a null pointer here. The objects
  // themselves are kept, since cancelled handlers may still have to run.
  if (login_) login_->Stop();
  if (peer_) peer_->Stop();
  if (rendezvous_socket_) rendezvous_socket_->Stop();
  for (const auto& socket : natcheck_sockets_) socket->Stop();
  sweep_timer_.cancel();
}

void ServerApp::AddListening(const std::string& role, const std::string& ip, uint16_t port) {
  listening_.push_back("listening " + role + " " + ip + ":" + std::to_string(port));
}

bool ServerApp::StartRendezvous(std::string& error) {
  rendezvous_ = std::make_unique<RendezvousRole>(config_.rendezvous, endpoints_, MonotonicMs, UdpTicket::NowUnixSeconds);
  // The socket gets a reference to the role, so the role is created first; the member order in the
  // class also destroys the socket before it.
  rendezvous_socket_ = std::make_unique<UdpRoleSocket>(io_, "rendezvous", *rendezvous_);
  if (!rendezvous_socket_->Start(config_.rendezvous.listen, error)) return false;
  const auto bound = rendezvous_socket_->local_endpoint();
  AddListening("rendezvous", bound.address().to_string(), bound.port());
  ServerLog::Line("rendezvous", "listening on {}:{}, logins lapse after {} s, at most {} clients",
                  bound.address().to_string(), bound.port(), config_.rendezvous.login_lapse_seconds,
                  config_.rendezvous.max_clients);
  return true;
}

bool ServerApp::StartNatCheck(std::string& error) {
  for (const HostPort& listen : config_.natcheck.listen) {
    // All these sockets share the one natcheck_ handler, so its drop count covers them together. A
    // socket joins the vector only once it has started.
    auto socket = std::make_unique<UdpRoleSocket>(io_, "natcheck", natcheck_);
    if (!socket->Start(listen, error)) return false;
    const auto bound = socket->local_endpoint();
    AddListening("natcheck", bound.address().to_string(), bound.port());
    ServerLog::Line("natcheck", "listening on {}:{}", bound.address().to_string(), bound.port());
    natcheck_sockets_.push_back(std::move(socket));
  }
  return true;
}

void ServerApp::ScheduleSweep() {
  if (!rendezvous_ && natcheck_sockets_.empty()) return;
  // The timer fires once and its handler arms it again, so the second is counted from the end of
  // the previous sweep.
  sweep_timer_.expires_after(std::chrono::seconds(1));
  sweep_timer_.async_wait([this](const boost::system::error_code& error) {
    // Stop's cancel completes the wait with an error; returning here ends the cycle.
    if (error) return;
    if (rendezvous_) rendezvous_->Sweep();
    if (const uint64_t dropped = natcheck_.TakeDropped()) ServerLog::Line("natcheck", "{} datagrams dropped", dropped);
    ScheduleSweep();
  });
}

bool ServerApp::StartPeer(std::string& error) {
  const PeerRoleConfig& peer = config_.peer;
  // The values follow the field order of PeerRoleContext. The last three are all strings, so
  // swapping them would still compile.
  peer_context_.reset(new PeerRoleContext{peer, registry_, endpoints_, RandomStreamKey, UdpTicket::NowUnixSeconds,
                                          AddressListJson(peer.udp_servers), AddressListJson(peer.nat_servers),
                                          SysConfigJson(peer.sysconfig)});
  peer_ = std::make_unique<PeerListener>(io_, *peer_context_);
  if (!peer_->Start(peer.listen, error)) return false;
  const auto bound = peer_->local_endpoint();
  // Joins the configured public host with the port really bound: host "h" and port 7000 give
  // "h:7000".
  peer_address_ = peer.public_host + ":" + std::to_string(bound.port());
  AddListening("peer", bound.address().to_string(), bound.port());
  ServerLog::Line("peer", "listening on {} (advertised as {}), {} UDP and {} NAT-check servers", peer.listen.Text(),
                  peer_address_, peer.udp_servers.size(), peer.nat_servers.size());
  return true;
}

bool ServerApp::StartLogin(std::string& error) {
  // A `local` entry takes peer_address_, which is empty until StartPeer has succeeded;
  // ParseServerConfig refuses `local` without an enabled peer role.
  PeerServerList servers;
  for (const AdvertisedPeerServer& server : config_.login.peer_servers)
    servers.emplace_back(server.id, server.local ? peer_address_ : server.address);
  login_ = std::make_unique<LoginService>(io_, config_.login, std::move(servers));
  if (!login_->Start(error)) return false;
  const auto bound = login_->local_endpoint();
  AddListening("login", bound.address().to_string(), bound.port());
  ServerLog::Line("login", "listening on {}:{}", bound.address().to_string(), bound.port());
  return true;
}

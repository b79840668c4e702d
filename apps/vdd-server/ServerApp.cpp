#include "ServerApp.h"

#include <json/json.h>
#include <openssl/rand.h>

#include "ServerLog.h"
#include "UdpTicket.h"

namespace {

uint32_t RandomSeed() {
  uint32_t seed = 0;
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&seed), sizeof seed) != 1) seed = 1;
  return seed;
}

bool RandomStreamKey(StreamKey& key) { return RAND_bytes(key.data(), static_cast<int>(key.size())) == 1; }

}  // namespace

std::string AddressListJson(const std::vector<std::string>& addresses) {
  Json::Value list(Json::arrayValue);
  for (const std::string& address : addresses) list.append(address);
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  return Json::writeString(writer, list);
}

ServerApp::ServerApp(boost::asio::io_context& io, ServerConfig config)
    : io_(io), config_(std::move(config)), registry_(RandomSeed()) {}

ServerApp::~ServerApp() = default;

bool ServerApp::Start(std::string& error) {
  if (config_.peer.enabled && !StartPeer(error)) return false;
  if (config_.login.enabled && !StartLogin(error)) return false;
  return true;
}

void ServerApp::Stop() {
  if (login_) login_->Stop();
  if (peer_) peer_->Stop();
}

bool ServerApp::StartPeer(std::string& error) {
  const PeerRoleConfig& peer = config_.peer;
  peer_context_.reset(new PeerRoleContext{peer, registry_, endpoints_, RandomStreamKey, UdpTicket::NowUnixSeconds,
                                          AddressListJson(peer.udp_servers), AddressListJson(peer.nat_servers),
                                          SysConfigJson(peer.sysconfig)});
  peer_ = std::make_unique<PeerListener>(io_, *peer_context_);
  if (!peer_->Start(peer.listen, error)) return false;
  const auto bound = peer_->local_endpoint();
  peer_address_ = peer.public_host + ":" + std::to_string(bound.port());
  listening_.push_back("listening peer " + bound.address().to_string() + ":" + std::to_string(bound.port()));
  ServerLog::Line("peer", "listening on {} (advertised as {}), {} UDP and {} NAT-check servers", peer.listen.Text(),
                  peer_address_, peer.udp_servers.size(), peer.nat_servers.size());
  return true;
}

bool ServerApp::StartLogin(std::string& error) {
  PeerServerList servers;
  for (const AdvertisedPeerServer& server : config_.login.peer_servers)
    servers.emplace_back(server.id, server.local ? peer_address_ : server.address);
  login_ = std::make_unique<LoginService>(io_, config_.login, std::move(servers));
  if (!login_->Start(error)) return false;
  const auto bound = login_->local_endpoint();
  listening_.push_back("listening login " + bound.address().to_string() + ":" + std::to_string(bound.port()));
  ServerLog::Line("login", "listening on {}:{}", bound.address().to_string(), bound.port());
  return true;
}

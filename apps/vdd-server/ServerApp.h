#pragma once

#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "EndpointTable.h"
#include "LoginService.h"
#include "NatCheckRole.h"
#include "PeerListener.h"
#include "PeerRegistry.h"
#include "PeerSession.h"
#include "RendezvousRole.h"
#include "ServerConfig.h"
#include "UdpRoleSocket.h"

// The roles of one vdd-server process on one io_context. The peer role
// starts first, so that the login role can name its real address; the UDP
// roles follow, the rendezvous role writing the peer role's endpoint table.
class ServerApp {
 public:
  ServerApp(boost::asio::io_context& io, ServerConfig config);
  ~ServerApp();

  // Binds every enabled role; false with `error` set when one cannot start.
  bool Start(std::string& error);

  // Closes every role's listener and connections. The caller then runs the
  // io_context once more so that the cancelled handlers finish and release
  // their connections before this object goes away.
  void Stop();

  // One "listening <role> <ip>:<port>" line per bound socket.
  const std::vector<std::string>& listening() const { return listening_; }

  // For the rendezvous role: where each client's public UDP endpoint goes.
  EndpointTable& endpoints() { return endpoints_; }
  PeerRegistry& registry() { return registry_; }
  const ServerConfig& config() const { return config_; }

 private:
  bool StartPeer(std::string& error);
  bool StartLogin(std::string& error);
  bool StartRendezvous(std::string& error);
  bool StartNatCheck(std::string& error);
  void AddListening(const std::string& role, const std::string& ip, uint16_t port);
  // About once a second: lapsed rendezvous logins, dropped-datagram counts.
  void ScheduleSweep();

  boost::asio::io_context& io_;
  ServerConfig config_;
  EndpointTable endpoints_;
  PeerRegistry registry_;
  std::unique_ptr<PeerRoleContext> peer_context_;
  std::unique_ptr<PeerListener> peer_;
  std::unique_ptr<LoginService> login_;
  std::unique_ptr<RendezvousRole> rendezvous_;
  std::unique_ptr<UdpRoleSocket> rendezvous_socket_;
  NatCheckRole natcheck_;
  std::vector<std::unique_ptr<UdpRoleSocket>> natcheck_sockets_;
  boost::asio::steady_timer sweep_timer_;
  std::string peer_address_;  // what `local` peer servers advertise
  std::vector<std::string> listening_;
};

// The JSON array text of addresses, as PS2C_Login carries them.
std::string AddressListJson(const std::vector<std::string>& addresses);

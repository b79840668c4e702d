#pragma once

#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "ConnectionSet.h"
#include "LoginAnswer.h"
#include "ServerConfig.h"

// The login role: HTTPS on one port, answering GET /check_p2p (LoginAnswer)
// and 404 to anything else. Requests are bounded (8 KiB of head, 1 KiB of
// body), every step has a time-out, and a client that fails TLS or sends
// garbage only loses its own connection.
class LoginService {
 public:
  LoginService(boost::asio::io_context& io, const LoginRoleConfig& config, PeerServerList peer_servers);
  ~LoginService();

  // Loads the certificate and key, binds and starts accepting; false with
  // `error` set otherwise.
  bool Start(std::string& error);
  // Stops accepting and closes every connection (see PeerListener::Stop).
  void Stop();
  boost::asio::ip::tcp::endpoint local_endpoint() const;

 private:
  void Accept();

  const LoginRoleConfig& config_;
  PeerServerList peer_servers_;
  boost::asio::ssl::context tls_;
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::steady_timer retry_timer_;
  std::shared_ptr<ConnectionSet> connections_ = std::make_shared<ConnectionSet>();
};

#pragma once

#include <cstddef>
#include <memory>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "ConnectionSet.h"
#include "PeerSession.h"

// The peer role's TCP side: accepts clients and runs one PeerSession per
// connection on the io_context's thread. Reads and writes are asynchronous;
// each connection's queued output is capped, and a connection that stays
// silent (or does not log in in time) is closed.
class PeerListener {
 public:
  PeerListener(boost::asio::io_context& io, PeerRoleContext& context);
  ~PeerListener();

  // Binds and starts accepting; false with `error` set when the address cannot be bound.
  bool Start(const HostPort& listen, std::string& error);
  // Stops accepting and closes every connection; running the io_context
  // afterwards lets their cancelled handlers finish.
  void Stop();
  boost::asio::ip::tcp::endpoint local_endpoint() const;
  size_t connections() const { return connections_->size(); }

 private:
  void Accept();

  PeerRoleContext& context_;
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::steady_timer retry_timer_;
  std::shared_ptr<ConnectionSet> connections_ = std::make_shared<ConnectionSet>();
  uint64_t next_connection_number_ = 1;
};

#pragma once

#include <netinet/in.h>

#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "UdpDatagramHandler.h"

// One UDP socket of a UDP role on the io_context's thread. Each datagram
// goes to the handler; a reply goes back to the sender from the very
// address the datagram was sent to (IP_PKTINFO), because the client takes
// only what comes from the server address it wrote to as the server's
// answer, and a socket bound to 0.0.0.0 on a host with several addresses
// would otherwise answer from whichever address the route prefers.
// A reply that the socket cannot take at once is dropped, as UDP may.
class UdpRoleSocket {
 public:
  UdpRoleSocket(boost::asio::io_context& io, std::string role, IUdpDatagramHandler& handler);

  // Binds (IPv4 numeric host) and starts receiving; false with `error` set.
  bool Start(const HostPort& listen, std::string& error);
  void Stop();
  boost::asio::ip::udp::endpoint local_endpoint() const;

 private:
  void WaitReadable();
  // Handles what is queued, up to a bounded number per wake-up so that one
  // busy socket does not starve the other roles on the thread.
  void Drain();
  void Reply(const std::vector<uint8_t>& bytes, const sockaddr_in& to, const in_addr& from);

  boost::asio::ip::udp::socket socket_;
  std::string role_;
  IUdpDatagramHandler& handler_;
  std::vector<uint8_t> buffer_;
};

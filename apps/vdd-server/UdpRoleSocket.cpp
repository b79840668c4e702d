/*
 * Receives datagrams on a non-blocking IPv4 UDP socket and sends back whatever the handler returns
 * for each. Start binds the socket and arms a one-shot wait; when it fires, Drain reads the queue
 * and the wait is armed again, until Stop closes the socket. The destination address read with a
 * datagram is handed to Reply, which makes it the source of the answer. One receive buffer is
 * shared by all reads.
 */
#include "UdpRoleSocket.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include <boost/asio/ip/address.hpp>

namespace asio = boost::asio;
using asio::ip::udp;

namespace {

constexpr size_t kMaxDatagram = 65536;
constexpr int kDatagramsPerWake = 256;

std::string Ipv4Text(const in_addr& address) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &address, text, sizeof text);
  return text;
}

}  // namespace

UdpRoleSocket::UdpRoleSocket(asio::io_context& io, std::string role, IUdpDatagramHandler& handler)
    : socket_(io), role_(std::move(role)), handler_(handler), buffer_(kMaxDatagram) {}

bool UdpRoleSocket::Start(const HostPort& listen, std::string& error) {
  boost::system::error_code problem;
  const asio::ip::address_v4 address = asio::ip::make_address_v4(listen.host, problem);
  if (problem) {
    error = "[" + role_ + "] listen host must be a numeric IPv4 address: " + listen.host;
    return false;
  }
  socket_.open(udp::v4(), problem);
  // Each step runs only if those before it succeeded, so problem keeps the first failure for the
  // message.
  if (!problem) socket_.bind(udp::endpoint(address, listen.port), problem);
  if (!problem) socket_.non_blocking(true, problem);
  const int on = 1;
  if (!problem && setsockopt(socket_.native_handle(), IPPROTO_IP, IP_PKTINFO, &on, sizeof on) != 0)
    problem.assign(errno, boost::system::system_category());
  if (problem) {
    error = "[" + role_ + "] cannot listen on " + listen.Text() + ": " + problem.message();
    return false;
  }
  WaitReadable();
  return true;
}

void UdpRoleSocket::Stop() {
  boost::system::error_code ignored;
  socket_.close(ignored);
}

udp::endpoint UdpRoleSocket::local_endpoint() const {
  boost::system::error_code ignored;
  return socket_.local_endpoint(ignored);
}

void UdpRoleSocket::WaitReadable() {
  socket_.async_wait(udp::socket::wait_read, [this](const boost::system::error_code& error) {
    // A wait that had already completed when Stop closed the socket arrives without an error, so
    // the open state is checked too.
    if (error || !socket_.is_open()) return;
    Drain();
    // If Drain stopped at its limit, the socket is still readable and this wait fires again, after
    // other ready handlers have had a turn.
    WaitReadable();
  });
}

void UdpRoleSocket::Drain() {
  for (int i = 0; i < kDatagramsPerWake; ++i) {
    sockaddr_in from{};
    iovec data{buffer_.data(), buffer_.size()};
    alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(in_pktinfo))];
    // Rebuilt for each read, because recvmsg overwrites the name and control lengths.
    msghdr message{};
    message.msg_name = &from;
    message.msg_namelen = sizeof from;
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t length = recvmsg(socket_.native_handle(), &message, MSG_DONTWAIT);
    // A length of 0 is an empty datagram and goes on to the handler. Failed reads count towards
    // the limit, so repeated errors cannot hold the thread.
    if (length < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      continue;  // a pending socket error is cleared by reading it
    }
    if (from.sin_family != AF_INET || (message.msg_flags & MSG_TRUNC) != 0) continue;
    in_addr to_address{};
    for (cmsghdr* part = CMSG_FIRSTHDR(&message); part != nullptr; part = CMSG_NXTHDR(&message, part)) {
      if (part->cmsg_level == IPPROTO_IP && part->cmsg_type == IP_PKTINFO) {
        in_pktinfo info{};
        std::memcpy(&info, CMSG_DATA(part), sizeof info);
        to_address = info.ipi_addr;
      }
    }
    const HostPort source{Ipv4Text(from.sin_addr), ntohs(from.sin_port)};
    // The bytes lie in buffer_, which the next read overwrites, so the handler must copy what it
    // keeps.
    const std::vector<uint8_t> reply = handler_.OnDatagram(buffer_.data(), static_cast<size_t>(length), source);
    if (!reply.empty()) Reply(reply, from, to_address);
  }
}

void UdpRoleSocket::Reply(const std::vector<uint8_t>& bytes, const sockaddr_in& to, const in_addr& from) {
  iovec data{const_cast<uint8_t*>(bytes.data()), bytes.size()};
  alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
  msghdr message{};
  message.msg_name = const_cast<sockaddr_in*>(&to);
  message.msg_namelen = sizeof to;
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  if (from.s_addr != INADDR_ANY) {
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* part = CMSG_FIRSTHDR(&message);
    part->cmsg_level = IPPROTO_IP;
    part->cmsg_type = IP_PKTINFO;
    part->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info{};
    info.ipi_spec_dst = from;
    // Copied rather than written through a cast pointer, as CMSG_DATA need not be aligned for
    // in_pktinfo.
    std::memcpy(CMSG_DATA(part), &info, sizeof info);
  }
  // Best effort: a full send buffer or an unreachable sender loses this reply only.
  (void)sendmsg(socket_.native_handle(), &message, MSG_DONTWAIT);
}

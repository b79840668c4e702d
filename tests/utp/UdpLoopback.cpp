#include "UdpLoopback.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/win/Clock.h"

namespace utp_sim {

UdpLoopback::UdpLoopback(UTPGotIncomingConnection incoming, void* incoming_userdata, Options options)
    : options_(options),
      incoming_(incoming),
      incoming_userdata_(incoming_userdata),
      out_(kBatch * kSlot),
      out_length_(kBatch),
      out_to_(kBatch),
      in_(kBatch * kSlot),
      in_from_(kBatch) {
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
  if (fd_ < 0) return;
  setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &options_.socket_buffer, sizeof(int));
  setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &options_.socket_buffer, sizeof(int));
  socklen_t length = sizeof(receive_buffer_);
  getsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer_, &length);
  address_.sin_family = AF_INET;
  address_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  length = sizeof(address_);
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&address_), sizeof(address_)) != 0 ||
      getsockname(fd_, reinterpret_cast<sockaddr*>(&address_), &length) != 0) {
    ::close(fd_);
    fd_ = -1;
    return;
  }
  context_ = UTP_CreateContext(&UdpLoopback::SendProc, this);
  UTP_SetPacketSize(context_, options_.packet_size);
  UTP_SetAckAtBatchEnd(context_, options_.batch && options_.ack_at_batch_end);
}

UdpLoopback::~UdpLoopback() {
  if (context_) UTP_DestroyContext(context_);
  if (fd_ >= 0) ::close(fd_);
}

void UdpLoopback::SendProc(void* self, const uint8_t* bytes, size_t count, const sockaddr* to, socklen_t) {
  auto* e = static_cast<UdpLoopback*>(self);
  if (count > kSlot) return;
  if (e->out_count_ == kBatch) e->Flush();
  std::memcpy(e->out_.data() + e->out_count_ * kSlot, bytes, count);
  e->out_length_[e->out_count_] = count;
  std::memcpy(&e->out_to_[e->out_count_], to, sizeof(sockaddr_in));
  ++e->out_count_;
  if (!e->options_.batch) e->Flush();
}

void UdpLoopback::Flush() {
  size_t sent = 0;
  while (sent < out_count_) {
    mmsghdr messages[kBatch];
    iovec vectors[kBatch];
    const size_t n = out_count_ - sent;
    for (size_t i = 0; i < n; ++i) {
      vectors[i] = {out_.data() + (sent + i) * kSlot, out_length_[sent + i]};
      messages[i] = {};
      messages[i].msg_hdr.msg_iov = &vectors[i];
      messages[i].msg_hdr.msg_iovlen = 1;
      messages[i].msg_hdr.msg_name = &out_to_[sent + i];
      messages[i].msg_hdr.msg_namelen = sizeof(sockaddr_in);
    }
    const int done = ::sendmmsg(fd_, messages, static_cast<unsigned>(n), 0);
    if (done > 0) {
      sent += static_cast<size_t>(done);
    } else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS) {
      pollfd p{fd_, POLLOUT, 0};
      ::poll(&p, 1, 1);
    } else {
      break;  // the datagram is lost; uTP resends
    }
  }
  out_count_ = 0;
}

size_t UdpLoopback::Receive() {
  mmsghdr messages[kBatch];
  iovec vectors[kBatch];
  const size_t want = options_.batch ? kBatch : 1;
  for (size_t i = 0; i < want; ++i) {
    vectors[i] = {in_.data() + i * kSlot, kSlot};
    messages[i] = {};
    messages[i].msg_hdr.msg_iov = &vectors[i];
    messages[i].msg_hdr.msg_iovlen = 1;
    messages[i].msg_hdr.msg_name = &in_from_[i];
    messages[i].msg_hdr.msg_namelen = sizeof(sockaddr_in);
  }
  const int n = ::recvmmsg(fd_, messages, static_cast<unsigned>(want), MSG_DONTWAIT, nullptr);
  for (int i = 0; i < n; ++i) {
    UTP_IsIncomingUTP(context_, incoming_, incoming_userdata_, in_.data() + static_cast<size_t>(i) * kSlot,
                      messages[i].msg_len, reinterpret_cast<const sockaddr*>(&in_from_[i]), sizeof(sockaddr_in));
  }
  if (n <= 0) return 0;
  UTP_IssueDeferredAcks(context_);
  return static_cast<size_t>(n);
}

bool UdpLoopback::Run(const std::function<bool()>& done, uint64_t max_ms) {
  const uint64_t start = GetMonotonicMicros();
  uint64_t next_tick = start;
  uint64_t last_datagram = start;
  while (!done()) {
    const uint64_t now = GetMonotonicMicros();
    if (now - start > max_ms * 1000) return false;
    if (now >= next_tick) {
      UTP_CheckTimeouts(context_);
      next_tick = now + 50'000;
    }
    Flush();
    if (Receive() > 0) {
      last_datagram = now;
      continue;
    }
    if (now - last_datagram < options_.spin_us) continue;
    // Nothing waiting: sleep in poll until a datagram comes or the next tick.
    pollfd p{fd_, POLLIN, 0};
    ::poll(&p, 1, 1);
  }
  Flush();
  return true;
}

}  // namespace utp_sim

/*
 * Moves datagrams between a uTP context and a real socket. SendProc only queues packets into fixed
 * slots, and Flush hands the queue to the kernel, merging runs where segmentation is on. Receive
 * reads a batch, splits merged runs and feeds the context, whose answers land in the same queue.
 * Run ties these together in a loop, so callbacks, timeouts and socket calls happen on the thread
 * that calls it.
 */
#include "UdpLoopback.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <netinet/udp.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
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
      in_(kBatch * kCoalesced),
      in_from_(kBatch),
      in_control_(kBatch * CMSG_SPACE(sizeof(int))) {
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
  if (fd_ < 0) return;
  setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &options_.socket_buffer, sizeof(int));
  setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &options_.socket_buffer, sizeof(int));
  socklen_t length = sizeof(receive_buffer_);
  // Reads the size back because the system may grant something other than what was asked for.
  getsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer_, &length);
  address_.sin_family = AF_INET;
  address_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  length = sizeof(address_);
  // The port is still 0, so the system picks a free one; getsockname then writes it into address_
  // for the other side to dial.
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&address_), sizeof(address_)) != 0 ||
      getsockname(fd_, reinterpret_cast<sockaddr*>(&address_), &length) != 0) {
    ::close(fd_);
    // With fd_ at -1 ok() is false, and context_ stays null, which the destructor checks for.
    fd_ = -1;
    return;
  }
  if (options_.batch && options_.segmentation) {
    const int on = 1;
    // If the system refuses UDP_GRO, segmentation stays off both ways and Flush sends each
    // datagram as its own message.
    gro_ = setsockopt(fd_, IPPROTO_UDP, UDP_GRO, &on, sizeof(on)) == 0;
    gso_ = gro_;
  }
  context_ = UTP_CreateContext(&UdpLoopback::SendProc, this);
  UTP_SetPacketSize(context_, options_.packet_size);
  UTP_SetAckAtBatchEnd(context_, options_.batch && options_.ack_at_batch_end);
}

UdpLoopback::~UdpLoopback() {
  // The context goes first, while fd_ is still open for any send it makes through SendProc.
  if (context_) UTP_DestroyContext(context_);
  if (fd_ >= 0) ::close(fd_);
}

void UdpLoopback::SendProc(void* self, const uint8_t* bytes, size_t count, const sockaddr* to, socklen_t) {
  auto* e = static_cast<UdpLoopback*>(self);
  if (count > kSlot) return;
  // Empties a full queue before writing, which keeps the slot index below kBatch.
  if (e->out_count_ == kBatch) e->Flush();
  std::memcpy(e->out_.data() + e->out_count_ * kSlot, bytes, count);
  e->out_length_[e->out_count_] = count;
  std::memcpy(&e->out_to_[e->out_count_], to, sizeof(sockaddr_in));
  ++e->out_count_;
  if (!e->options_.batch) e->Flush();
}

void UdpLoopback::Flush() {
  // Each message is one datagram, or with segmentation a run of datagrams of
  // one size to one address (the last may be shorter) sent as one.
  mmsghdr messages[kBatch];
  iovec vectors[kBatch];
  alignas(cmsghdr) char control[kBatch][CMSG_SPACE(sizeof(uint16_t))];
  size_t count = 0;
  std::vector<uint8_t>& run = run_;
  run.clear();
  size_t i = 0;
  while (i < out_count_) {
    size_t j = i + 1;
    const size_t size = out_length_[i];
    if (gso_) {
      // A run grows while the address matches and the previous datagram had full size, so a
      // shorter one can only end it. Lengths 1400, 1400, 600, 1400 to one address give a run of
      // three and a single. At 1400 bytes the 65000-byte limit stops a run at 46 datagrams (64,400
      // bytes).
      while (j < out_count_ && j - i < 64 && (j - i + 1) * size <= 65000 && out_length_[j - 1] == size &&
             out_length_[j] <= size && std::memcmp(&out_to_[j], &out_to_[i], sizeof(sockaddr_in)) == 0)
        ++j;
    }
    messages[count] = {};
    msghdr& h = messages[count].msg_hdr;
    h.msg_name = &out_to_[i];
    h.msg_namelen = sizeof(sockaddr_in);
    h.msg_iov = &vectors[count];
    h.msg_iovlen = 1;
    if (j - i == 1) {
      vectors[count] = {out_.data() + i * kSlot, size};
    } else {
      // Slots are kSlot apart: gather the run into one contiguous buffer. It
      // may still grow, so keep the offset and make it an address below.
      const size_t offset = run.size();
      for (size_t k = i; k < j; ++k) {
        const uint8_t* datagram = out_.data() + k * kSlot;
        run.insert(run.end(), datagram, datagram + out_length_[k]);
      }
      vectors[count] = {reinterpret_cast<void*>(offset), run.size() - offset};
      h.msg_control = control[count];
      h.msg_controllen = sizeof(control[count]);
      cmsghdr* c = CMSG_FIRSTHDR(&h);
      c->cmsg_level = IPPROTO_UDP;
      c->cmsg_type = UDP_SEGMENT;
      c->cmsg_len = CMSG_LEN(sizeof(uint16_t));
      // The kernel cuts the run at this size, which is why only its last datagram may be shorter.
      const uint16_t segment = static_cast<uint16_t>(size);
      std::memcpy(CMSG_DATA(c), &segment, sizeof(segment));
    }
    ++count;
    i = j;
  }
  // The run buffer is complete: turn offsets into addresses.
  for (size_t m = 0; m < count; ++m) {
    // Only runs carry control data, so this test tells offsets apart from the real slot addresses
    // of single datagrams.
    if (messages[m].msg_hdr.msg_control != nullptr)
      vectors[m].iov_base = run.data() + reinterpret_cast<size_t>(vectors[m].iov_base);
  }
  size_t sent = 0;
  while (sent < count) {
    // sendmmsg may take fewer messages than offered; the loop goes on from the first one not sent.
    const int done = ::sendmmsg(fd_, messages + sent, static_cast<unsigned>(count - sent), 0);
    if (done > 0) {
      sent += static_cast<size_t>(done);
    } else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS) {
      // The send buffer is full: wait up to 1 ms for room, then try the same messages again.
      pollfd p{fd_, POLLOUT, 0};
      ::poll(&p, 1, 1);
    } else {
      break;  // lost; uTP resends
    }
  }
  out_count_ = 0;
}

size_t UdpLoopback::Receive() {
  mmsghdr messages[kBatch];
  iovec vectors[kBatch];
  // A receive_batch of 0 becomes 1 and one of 200 becomes 64, so the arrays above are not overrun.
  const size_t want = options_.batch ? std::min(kBatch, std::max<size_t>(1, options_.receive_batch)) : 1;
  const size_t control_space = CMSG_SPACE(sizeof(int));
  for (size_t i = 0; i < want; ++i) {
    vectors[i] = {in_.data() + i * kCoalesced, kCoalesced};
    messages[i] = {};
    messages[i].msg_hdr.msg_iov = &vectors[i];
    messages[i].msg_hdr.msg_iovlen = 1;
    messages[i].msg_hdr.msg_name = &in_from_[i];
    messages[i].msg_hdr.msg_namelen = sizeof(sockaddr_in);
    if (gro_) {
      messages[i].msg_hdr.msg_control = in_control_.data() + i * control_space;
      messages[i].msg_hdr.msg_controllen = control_space;
    }
  }
  // With nothing waiting the result is -1; the loop below is then skipped and 0 is returned.
  const int n = ::recvmmsg(fd_, messages, static_cast<unsigned>(want), MSG_DONTWAIT, nullptr);
  size_t datagrams = 0;
  for (int i = 0; i < n; ++i) {
    const uint8_t* bytes = in_.data() + static_cast<size_t>(i) * kCoalesced;
    const size_t length = messages[i].msg_len;
    // A coalesced run says its segment size; split it back into datagrams.
    size_t segment = length;
    for (cmsghdr* c = gro_ ? CMSG_FIRSTHDR(&messages[i].msg_hdr) : nullptr; c; c = CMSG_NXTHDR(&messages[i].msg_hdr, c)) {
      if (c->cmsg_level == IPPROTO_UDP && c->cmsg_type == UDP_GRO) {
        int size = 0;
        std::memcpy(&size, CMSG_DATA(c), sizeof(size));
        if (size > 0) segment = static_cast<size_t>(size);
      }
    }
    // 3400 bytes with a segment size of 1400 become datagrams of 1400, 1400 and 600. Without a
    // size from the kernel, segment equals length and the loop runs once.
    for (size_t offset = 0; offset < length; offset += segment) {
      UTP_IsIncomingUTP(context_, incoming_, incoming_userdata_, bytes + offset, std::min(segment, length - offset),
                        reinterpret_cast<const sockaddr*>(&in_from_[i]), sizeof(sockaddr_in));
      ++datagrams;
    }
  }
  if (datagrams == 0) return 0;
  // One datagram at a time (as the UDP manager reads) leaves the held-back
  // acknowledgements to the 2400-byte rule and UTP_CheckTimeouts.
  if (options_.batch) UTP_IssueDeferredAcks(context_);
  return datagrams;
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
      // Counted from now rather than from the missed tick, so a delay is not followed by a burst
      // of ticks.
      next_tick = now + 50'000;
    }
    Flush();
    // After a batch the loop starts over without sleeping, so the next Flush sends the
    // acknowledgements just produced.
    if (Receive() > 0) {
      last_datagram = now;
      continue;
    }
    // With spin_us at 0 this never holds, and the loop goes straight to poll.
    if (now - last_datagram < options_.spin_us) continue;
    // Nothing waiting: sleep in poll until a datagram comes or the next tick.
    pollfd p{fd_, POLLIN, 0};
    ::poll(&p, 1, 1);
  }
  // The callbacks that made done true may have queued packets the other side still needs, such as
  // a last acknowledgement.
  Flush();
  return true;
}

}  // namespace utp_sim

// The socket's I/O paths, batched: one wake-up of the receive loop reads up
// to kReceiveBatch slots per recvmmsg and handles their datagrams one by one,
// in order; what the handlers send waits in the outgoing batch and leaves with
// one sendmmsg when the outermost batch ends (or the batch is full).
//
// Where the kernel offers it, runs of equal-sized uTP datagrams to one peer
// go out as one segmented send (UDP_SEGMENT: the last may be shorter) and
// the receiving kernel may hand such a run over in one slot (UDP_GRO, with
// the segment size in a control message); the run is split back here, so
// everything above sees single datagrams in their order.
//
//   readable --> recvmmsg --> on_datagram x n --> UTP_IssueDeferredAcks --> sendmmsg
//      ^           | (at most kReceiveBatchesPerWake batches, then posted again)   |
//      +-- async_wait(read) <-- nothing left --+       would block: async_wait(write)

#include <netinet/udp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "UdpSocketManager.h"
#include "platform/lumen/Logger.h"

static constexpr const wchar_t* kLogTag = L"UdpSocketManager";

namespace {

boost::system::error_code LastError() { return {errno, boost::system::system_category()}; }

bool WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

constexpr uint32_t kToleratedReceiveErrors = 6;

}  // namespace

UDPSocketManager::BatchScope::~BatchScope() {
  if (manager_.batch_depth_ == 1) {
    UTP_IssueDeferredAcks(manager_.utp_);
    manager_.flush_sends();
  }
  --manager_.batch_depth_;
}

// Receiving ---------------------------------------------------------------------

void UDPSocketManager::start_receive() {
  if (!running_ || receive_pending_ || !socket_.is_open()) return;
  receive_pending_ = true;
  socket_.async_wait(udp::socket::wait_read, [this](const boost::system::error_code& error) { on_readable(error); });
}

void UDPSocketManager::on_readable(const boost::system::error_code& error) {
  receive_pending_ = false;
  if (error) {
    if (receive_error(error)) start_receive();
    return;
  }
  for (size_t round = 0; round < kReceiveBatchesPerWake; ++round) {
    if (!receive_batch()) {
      if (consecutive_receive_errors_ <= kToleratedReceiveErrors) start_receive();
      return;
    }
  }
  // Still more to read: timers and synchronous calls get their turn first.
  receive_pending_ = true;
  boost::asio::post(io_, [this] { on_readable({}); });
}

void UDPSocketManager::enable_segmentation() {
  const int on = 1;
  segmentation_ = ::setsockopt(socket_.native_handle(), IPPROTO_UDP, UDP_GRO, &on, sizeof(on)) == 0;
}

namespace {

// The segment size of a coalesced run, or the whole length for one datagram.
size_t SegmentSize(msghdr& header, size_t length) {
  for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c)) {
    if (c->cmsg_level == IPPROTO_UDP && c->cmsg_type == UDP_GRO) {
      int size = 0;
      std::memcpy(&size, CMSG_DATA(c), sizeof(size));
      if (size > 0) return static_cast<size_t>(size);
    }
  }
  return length;
}

}  // namespace

bool UDPSocketManager::receive_batch() {
  if (!running_ || !socket_.is_open()) return false;
  constexpr size_t kControlSpace = CMSG_SPACE(sizeof(int));
  mmsghdr messages[kReceiveBatch] = {};
  iovec buffers[kReceiveBatch];
  sockaddr_storage sources[kReceiveBatch];
  alignas(cmsghdr) uint8_t control[kReceiveBatch][kControlSpace];
  for (size_t i = 0; i < kReceiveBatch; ++i) {
    buffers[i] = {receive_pool_.data() + i * kReceiveBufferSize, kReceiveBufferSize};
    msghdr& header = messages[i].msg_hdr;
    header.msg_iov = &buffers[i];
    header.msg_iovlen = 1;
    header.msg_name = &sources[i];
    header.msg_namelen = sizeof(sources[i]);
    header.msg_control = control[i];
    header.msg_controllen = kControlSpace;
  }
  const int count = ::recvmmsg(socket_.native_handle(), messages, kReceiveBatch, MSG_DONTWAIT, nullptr);
  if (count < 0) {
    if (WouldBlock(errno)) return false;
    receive_error(LastError());
    // The loop goes on (through a new wait) unless that was one error too many.
    return false;
  }
  const BatchScope batch(*this);
  for (int i = 0; i < count; ++i) {
    consecutive_receive_errors_ = 0;
    udp::endpoint source;
    msghdr& header = messages[i].msg_hdr;
    if (header.msg_namelen > source.capacity()) continue;
    std::memcpy(source.data(), &sources[i], header.msg_namelen);
    source.resize(header.msg_namelen);
    const uint8_t* bytes = receive_pool_.data() + static_cast<size_t>(i) * kReceiveBufferSize;
    const size_t length = messages[i].msg_len;
    const size_t segment = SegmentSize(header, length);
    size_t offset = 0;
    do {
      const size_t piece = std::min(segment, length - offset);
      on_datagram(bytes + offset, piece, source);
      if (!running_) return false;
      offset += piece;
    } while (offset < length);
  }
  return count == static_cast<int>(kReceiveBatch);
}

bool UDPSocketManager::receive_error(const boost::system::error_code& error) {
  VDD_LOG(2, L"recv error:%s code:%d", error.message(), error.value());
  // Six errors in a row are tolerated; the seventh ends reception.
  return ++consecutive_receive_errors_ <= kToleratedReceiveErrors;
}

// Sending -----------------------------------------------------------------------

void UDPSocketManager::queue_datagram(const uint8_t* bytes, size_t length, const udp::endpoint& target,
                                      bool control) {
  if (outgoing_.size() >= kMaxQueuedDatagrams) {
    send_failed(control, length, boost::asio::error::would_block);
    return;
  }
  OutgoingDatagram& datagram = outgoing_.emplace_back();
  if (!spare_buffers_.empty()) {
    datagram.bytes = std::move(spare_buffers_.back());
    spare_buffers_.pop_back();
  }
  datagram.bytes.assign(bytes, bytes + length);
  datagram.target_length = static_cast<socklen_t>(target.size());
  std::memcpy(&datagram.target, target.data(), target.size());
  datagram.control = control;
  if (batch_depth_ == 0 || outgoing_.size() >= kIoBatch) flush_sends();
}

void UDPSocketManager::flush_sends() {
  // While a writability wait is pending the socket is known to be full.
  while (!outgoing_.empty() && !write_wait_pending_) {
    if (!send_messages()) {
      wait_writable();
      return;
    }
  }
}

size_t UDPSocketManager::segment_run_length(size_t first) const {
  const OutgoingDatagram& head = outgoing_[first];
  const size_t size = head.bytes.size();
  if (!segmentation_ || head.control || size == 0) return 1;
  size_t run = 1;
  while (first + run < outgoing_.size() && run < kMaxSegments && (run + 1) * size <= kMaxSegmentedBytes) {
    const OutgoingDatagram& next = outgoing_[first + run];
    if (next.control || next.bytes.size() > size || next.bytes.empty() || next.target_length != head.target_length ||
        std::memcmp(&next.target, &head.target, head.target_length) != 0) {
      break;
    }
    ++run;
    if (next.bytes.size() < size) break;  // only the last may be shorter
  }
  return run;
}

bool UDPSocketManager::send_messages() {
  mmsghdr messages[kIoBatch] = {};
  iovec buffers[kIoBatch];
  size_t runs[kIoBatch];
  alignas(cmsghdr) uint8_t control[kIoBatch][CMSG_SPACE(sizeof(uint16_t))];
  size_t count = 0;
  size_t queued = 0;
  // Runs are gathered first (the buffer may still move), pointed at after.
  segment_run_.clear();
  size_t run_offsets[kIoBatch];
  while (count < kIoBatch && queued < outgoing_.size()) {
    const size_t run = segment_run_length(queued);
    OutgoingDatagram& head = outgoing_[queued];
    msghdr& header = messages[count].msg_hdr;
    header.msg_name = &head.target;
    header.msg_namelen = head.target_length;
    header.msg_iov = &buffers[count];
    header.msg_iovlen = 1;
    buffers[count] = {head.bytes.data(), head.bytes.size()};
    if (run > 1) {
      run_offsets[count] = segment_run_.size();
      for (size_t k = queued; k < queued + run; ++k) {
        segment_run_.insert(segment_run_.end(), outgoing_[k].bytes.begin(), outgoing_[k].bytes.end());
      }
      buffers[count].iov_len = segment_run_.size() - run_offsets[count];
      header.msg_control = control[count];
      header.msg_controllen = sizeof(control[count]);
      cmsghdr* c = CMSG_FIRSTHDR(&header);
      c->cmsg_level = IPPROTO_UDP;
      c->cmsg_type = UDP_SEGMENT;
      c->cmsg_len = CMSG_LEN(sizeof(uint16_t));
      const auto segment = static_cast<uint16_t>(head.bytes.size());
      std::memcpy(CMSG_DATA(c), &segment, sizeof(segment));
    }
    runs[count++] = run;
    queued += run;
  }
  for (size_t m = 0; m < count; ++m) {
    if (runs[m] > 1) buffers[m].iov_base = segment_run_.data() + run_offsets[m];
  }

  const int sent = ::sendmmsg(socket_.native_handle(), messages, static_cast<unsigned>(count), MSG_DONTWAIT);
  size_t done = 0;
  if (sent > 0) {
    for (size_t m = 0; m < static_cast<size_t>(sent); ++m) done += runs[m];
    for (size_t k = 0; k < done; ++k) budget_.count_sent(outgoing_[k].bytes.size());
  } else if (WouldBlock(errno)) {
    return false;
  } else {
    const boost::system::error_code error = LastError();
    if (runs[0] > 1) {
      // The path cannot take segmented sends: from now on one datagram each.
      VDD_LOG(0, L"segmented send off: %s", error.message());
      segmentation_ = false;
      return true;
    }
    // Only the first datagram failed; it goes, as a failed send did before.
    send_failed(outgoing_.front().control, outgoing_.front().bytes.size(), error);
    done = 1;
  }
  for (size_t k = 0; k < done; ++k) {
    if (spare_buffers_.size() < kIoBatch) spare_buffers_.push_back(std::move(outgoing_.front().bytes));
    outgoing_.pop_front();
  }
  return true;
}

void UDPSocketManager::send_failed(bool control, size_t length, const boost::system::error_code& error) {
  if (control) {
    VDD_LOG(2, L"send error");
    budget_.count_sent(length);
  } else {
    VDD_LOG(2, L"send error msg:%s code:%d", error.message(), error.value());
  }
}

void UDPSocketManager::wait_writable() {
  if (write_wait_pending_ || !socket_.is_open()) return;
  write_wait_pending_ = true;
  socket_.async_wait(udp::socket::wait_write, [this](const boost::system::error_code& error) {
    write_wait_pending_ = false;
    // A closed socket (the manager going) takes its queue with it.
    if (error) return;
    flush_sends();
  });
}

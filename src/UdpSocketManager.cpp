/*
 * Opens the UDP socket, runs the worker loop with its two timers, and routes each received
 * datagram to the server, peer or uTP handling. bind_address opens the socket once and then starts
 * a login; run() drives the timers, which re-arm themselves while running_ holds. uTP traffic
 * enters through on_datagram and leaves through the utp_send_to callback, ending in the same
 * outgoing queue as control datagrams. Datagram handling, the uTP tick and stop() each hold a
 * BatchScope, so what they queue goes out when the outermost scope ends.
 */
#include "UdpSocketManager.h"

#include <chrono>

#include "Protocol/ProtocolPacket.h"
#include "UdpPacket.h"
#include "platform/lumen/Logger.h"
#include "platform/lumen/MainThreadTask.h"
#include "platform/win/Clock.h"

static constexpr const wchar_t* kLogTag = L"UdpSocketManager";

namespace {

using udp = boost::asio::ip::udp;
using EventTask = MainThreadTask3<unsigned, eEventType, utp_callback_data_ref>;

void run_main_thread_task(MainThreadTaskBase* task) { task->Run(); }

// Sources arrive as IPv4 even on a socket bound to IPv6 (as v4-mapped
// addresses); the rules of this side compare and route IPv4 text.
udp::endpoint AsIpv4Source(const udp::endpoint& source) {
  const boost::asio::ip::address address = source.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return {address.to_v6().to_v4(), source.port()};
  }
  return source;
}

}  // namespace

UDPSocketManager::UDPSocketManager(uint32_t own_peer_id)
    : own_peer_id_(own_peer_id), utp_(UTP_CreateContext(&UDPSocketManager::utp_send_to, this)) {
  // Every path that hands datagrams to the layer is a batch that ends with
  // UTP_IssueDeferredAcks, so acknowledgements may wait for the batch end.
  UTP_SetAckAtBatchEnd(utp_, true);
  VDD_LOG(0, L"self id:%u", own_peer_id_);
}

UDPSocketManager::~UDPSocketManager() {
  // The uTP context frees its sockets without callbacks; then the records go.
  UTP_DestroyContext(utp_);
  utp_ = nullptr;
  connections_.clear();
  boost::system::error_code ignored;
  utp_timer_.cancel();
  upload_timer_.cancel();
  socket_.close(ignored);
}

void UDPSocketManager::run() {
  if (running_) return;
  running_ = true;
  if (!timers_started_) {
    timers_started_ = true;
    arm_utp_timer();
    arm_upload_timer();
  }
  // A handler that throws must not end the worker: the loop goes on until stop().
  for (;;) {
    try {
      // The work guard keeps run() from returning for lack of handlers, so a normal return means
      // the loop was stopped. After an exception run() may simply be called again.
      io_.run();
      return;
    } catch (...) {
    }
  }
}

void UDPSocketManager::stop() {
  if (!running_) return;
  // Cleared before anything closes, so that a timer handler still due neither ticks nor re-arms.
  running_ = false;
  const BatchScope batch(*this);
  std::vector<uint32_t> peers;
  peers.reserve(connections_.size());
  // The ids are copied first because closing a connection may report DESTROY at once, which erases
  // its record and would invalidate an iterator over connections_.
  for (const auto& [peer_id, record] : connections_) peers.push_back(peer_id);
  for (uint32_t peer_id : peers) remove_connect_out(peer_id);
  // This only makes run() return; the batch scope still ends afterwards, so datagrams queued by
  // the closes are flushed on leaving the function.
  io_.stop();
}

uint16_t UDPSocketManager::local_port() const {
  boost::system::error_code error;
  const udp::endpoint local = socket_.local_endpoint(error);
  // An unopened socket has no local endpoint, and 0 stands for that.
  return error ? 0 : local.port();
}

// Timers ------------------------------------------------------------------------

void UDPSocketManager::arm_utp_timer() {
  // The delay counts from this call, which follows the tick, so the real period is 50 ms plus the
  // time the tick took.
  utp_timer_.expires_after(std::chrono::milliseconds(kUtpTimerMs));
  utp_timer_.async_wait([this](const boost::system::error_code& error) {
    // A cancelled wait arrives here with an error set; re-arming then would keep the timer going
    // after its cancellation.
    if (error || !running_) return;
    on_utp_timer();
    if (running_) arm_utp_timer();
  });
}

void UDPSocketManager::arm_upload_timer() {
  upload_timer_.expires_after(std::chrono::milliseconds(kUploadTimerMs));
  upload_timer_.async_wait([this](const boost::system::error_code& error) {
    if (error || !running_) return;
    on_upload_timer();
    if (running_) arm_upload_timer();
  });
}

void UDPSocketManager::on_utp_timer() {
  const BatchScope batch(*this);
  UTP_CheckTimeouts(utp_);
  rendezvous_tick();
}

// Socket ------------------------------------------------------------------------

int UDPSocketManager::bind_address(const std::string& local_address, int local_port,
                                   const std::string& server_address, int server_port) {
  // A caller that is already logged in gets the connected event again and success; the addresses
  // passed in are ignored.
  if (server_connected_) {
    call_event_callback_func(EVT_SERVER_CONNECTED, 0);
    return 0;
  }
  if (logging_in_) {
    VDD_LOG(2, L"bind_address error");
    return 1;
  }
  // The socket is opened once and kept for later logins, so a different local address or port in a
  // later call has no effect. A failed open leaves the flag clear and the next call tries again.
  if (!socket_bound_) {
    if (!open_socket(local_address, local_port, server_address, server_port)) return 1;
    socket_bound_ = true;
  }
  start_login(server_address, server_port);
  return 0;
}

bool UDPSocketManager::open_socket(const std::string& local_address, int local_port,
                                   const std::string& server_address, int server_port) {
  boost::system::error_code error;
  // Opening a socket that is already open fails, so any earlier one is closed first.
  socket_.close(error);
  if (error) VDD_LOG(2, L"close sokcet error %s", error.message());

  boost::system::error_code parse_error;
  boost::asio::ip::address address = boost::asio::ip::make_address(local_address, parse_error);
  // Text that is not a numeric address, a host name for instance, binds to all IPv4 interfaces
  // instead of failing.
  if (parse_error) address = boost::asio::ip::address_v4::any();
  const udp::endpoint local(address, static_cast<uint16_t>(local_port));

  // An open failure shows up as the bind failure that follows it.
  socket_.open(local.protocol(), error);
  // Each step runs only if the one before succeeded, so `error` still holds the first failure when
  // it is tested below. A refused buffer size therefore fails the whole open.
  if (!error) socket_.set_option(boost::asio::socket_base::receive_buffer_size(kSocketBufferBytes), error);
  if (!error) socket_.set_option(boost::asio::socket_base::send_buffer_size(kSocketBufferBytes), error);
  if (!error) socket_.bind(local, error);
  if (error) {
    VDD_LOG(2, L"bind_address error %s", error.message());
    VDD_LOG(2, L"address:%s port:%d server_address:%s server_port:%d", local_address, local_port, server_address,
            server_port);
    // A separate error code, so that closing cannot overwrite the reason for the failure.
    boost::system::error_code ignored;
    socket_.close(ignored);
    return false;
  }
  // The kernel caps (and doubles) what was asked for: record what the socket got.
  boost::asio::socket_base::receive_buffer_size receive_size;
  boost::asio::socket_base::send_buffer_size send_size;
  socket_.get_option(receive_size, error);
  socket_.get_option(send_size, error);
  VDD_LOG(0, L"socket buffers rcv:%d snd:%d", receive_size.value(), send_size.value());
  // to_socket_family relies on this flag to choose the address form of every target.
  socket_is_v6_ = local.address().is_v6();
  enable_segmentation();
  return true;
}

void UDPSocketManager::on_datagram(const uint8_t* bytes, size_t length, const udp::endpoint& raw_source) {
  const BatchScope batch(*this);
  const udp::endpoint source = AsIpv4Source(raw_source);
  const std::string source_address = source.address().to_string();
  const uint16_t source_port = source.port();
  // The classifier compares address text, so it must get the IPv4 form; a mapped address would
  // never match a server stored as IPv4.
  const DatagramKind kind = ClassifyDatagram(bytes, length, source_address, source_port, server_, nat_server_);
  const int n = static_cast<int>(length);
  if (IsPeerControlCandidate(kind)) VDD_LOG(0, L"recv %s %d %d", source_address, source_port, n);

  switch (kind) {
    case DatagramKind::ServerTooShort:
      VDD_LOG(2, L"recv error server msg, length:%d", n);
      return;
    case DatagramKind::ServerControl: {
      R2L_HEADER header;
      // Skips the 16-bit length field. Datagrams of 2 bytes or less were sorted out as
      // ServerTooShort, so the subtraction cannot wrap.
      header.parse(bytes + 2, length - 2);
      dispatch_server_packet(header, source_address, source_port);
      return;
    }
    case DatagramKind::PeerControl: {
      R2L_HEADER header;
      // Skips the four zero bytes and the 16-bit length. PeerControl guarantees at least 6 bytes,
      // so the remainder may be 0 but never wraps.
      header.parse(bytes + 6, length - 6);
      dispatch_peer_packet(header, source_address, source_port);
      return;
    }
    case DatagramKind::PeerMalformed:
      VDD_LOG(2, L"recv error udp packet len:%d ip:%s:%d", n, source_address, source_port);
      return;
    case DatagramKind::Utp: {
      // The uTP paths are IPv4 only; an IPv6 source is not routed.
      if (!source.address().is_v4()) return;
      sockaddr_in from{};
      from.sin_family = AF_INET;
      from.sin_addr.s_addr = htonl(source.address().to_v4().to_uint());
      from.sin_port = htons(source_port);
      // A new incoming connection comes back through utp_incoming, which enters it in connections_
      // or closes it if the peer already has one.
      UTP_IsIncomingUTP(utp_, &UDPSocketManager::utp_incoming, this, bytes, length,
                        reinterpret_cast<const sockaddr*>(&from), sizeof(from));
      return;
    }
  }
}

// Sending -----------------------------------------------------------------------

udp::endpoint UDPSocketManager::to_socket_family(const udp::endpoint& v4_endpoint) const {
  if (socket_is_v6_ && v4_endpoint.address().is_v4()) {
    return {boost::asio::ip::make_address_v6(boost::asio::ip::v4_mapped, v4_endpoint.address().to_v4()),
            v4_endpoint.port()};
  }
  return v4_endpoint;
}

// Control datagrams join the outgoing batch behind the uTP datagrams queued
// before them, so that what goes to one peer keeps its order.
void UDPSocketManager::send_to(const udp::endpoint& target, const uint8_t* bytes, size_t length) {
  queue_datagram(bytes, length, to_socket_family(target), true);
}

void UDPSocketManager::send_peer_control(const udp::endpoint& target, L2R_Base& message) {
  // The four leading zero bytes are what makes the receiving ClassifyDatagram choose PeerControl
  // rather than uTP.
  const std::vector<uint8_t> datagram = BuildPeerControlDatagram(message);
  send_to(target, datagram.data(), datagram.size());
}

bool UDPSocketManager::ipv4_endpoint(const std::string& address, int port, udp::endpoint& out) {
  boost::system::error_code error;
  const boost::asio::ip::address_v4 parsed = boost::asio::ip::make_address_v4(address, error);
  // Host names and IPv6 text fail here, and `out` keeps its old value.
  if (error) return false;
  out = udp::endpoint(parsed, static_cast<uint16_t>(port));
  return true;
}

// Events ------------------------------------------------------------------------

void UDPSocketManager::call_event_callback_func(eEventType type, uint32_t value,
                                                std::unique_ptr<utp_callback_data> payload) {
  VDD_LOG(0, L"call_event_callback_func %d %d", static_cast<int>(type), value);
  // Without a callback the event is dropped, and the payload is freed with its unique_ptr.
  if (!event_callback_) return;
  utp_callback_data_ref holder(std::move(payload));
  auto* task = new EventTask(event_callback_, value, type, std::move(holder));
  // Holds a reference across the hand-over, because the main thread may run the task before this
  // function reaches Release.
  task->AddRef();
  callOnMainThreadImpl(&run_main_thread_task, task);
  task->Release();
}

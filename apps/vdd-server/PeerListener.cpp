/*
 * Accepts TCP clients and moves bytes between each socket and its PeerSession. Start binds and
 * begins a chain in which each accept arms the next; an accepted socket becomes a
 * TcpPeerConnection, whose Start arms its timers and its read loop. Received bytes go to the
 * session, which replies through Write and ends through Close. The handlers hold the connection by
 * shared_ptr, so Shutdown must cancel them all before it can be destroyed. The closing_ and shut_
 * flags tell late handlers whether to continue.
 */
#include "PeerListener.h"

#include <array>
#include <deque>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include "ServerLog.h"

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

constexpr size_t kReadChunk = 65535;

// One accepted client: the socket, its output queue and its timers, around a
// PeerSession. Owned by the pending asynchronous operations (shared_ptr), so
// it lives until the last of them has returned after the close.
class TcpPeerConnection final : public IPeerTransport,
                                public IClosableConnection,
                                public std::enable_shared_from_this<TcpPeerConnection> {
 public:
  // The handlers need shared_from_this, which does not work until a shared_ptr owns the object, so
  // arming them is left to Start. Add here pairs with Remove in the destructor, so a connection
  // counts towards the limit until it is destroyed, not just until its socket closes.
  TcpPeerConnection(tcp::socket socket, PeerRoleContext& context, std::shared_ptr<ConnectionSet> connections,
                    std::string name)
      : socket_(std::move(socket)),
        handshake_timer_(socket_.get_executor()),
        idle_timer_(socket_.get_executor()),
        context_(context),
        connections_(std::move(connections)),
        name_(std::move(name)),
        session_(context, *this, RemoteIp(), name_) {
    connections_->Add(this);
    boost::system::error_code ignored;
    // Read calls read_some after a readiness wait; if that wait was spurious, a blocking socket
    // would stall the thread for all clients.
    socket_.non_blocking(true, ignored);
  }

  ~TcpPeerConnection() override { connections_->Remove(this); }

  void Start() {
    ServerLog::Line("peer", "{} connected ({} connections)", name_, connections_->size());
    auto self = shared_from_this();
    handshake_timer_.expires_after(std::chrono::seconds(context_.config.handshake_timeout_seconds));
    handshake_timer_.async_wait([self](const boost::system::error_code& error) {
      // The timer is not cancelled by a login, so it fires for healthy clients too and must check
      // the session's state.
      if (!error && !self->session_.logged_in() && !self->session_.closed()) {
        ServerLog::Line("peer", "{} no login in time", self->name_);
        self->session_.OnTransportClosed();
        self->Shutdown();
      }
    });
    ArmIdleTimer();
    Read();
  }

  bool Write(std::vector<uint8_t> bytes) override {
    // Output after Close is dropped but reported as written, since false means the cap was
    // exceeded and makes the session close.
    if (closing_) return true;
    // The count includes the buffer now being sent. With a cap of 100 and 60 queued, 40 more bytes
    // fit, while 41 are refused and nothing is queued.
    if (queued_bytes_ + bytes.size() > context_.config.max_output_bytes) return false;
    queued_bytes_ += bytes.size();
    output_.push_back(std::move(bytes));
    // A buffer stays at the front until its write completes, so size 1 means no write is running.
    // Starting a second async_write on the socket would interleave the two outputs.
    if (output_.size() == 1) WriteNext();
    return true;
  }

  void Close(bool flush_first) override {
    closing_ = true;
    // While a flush is pending the idle timer stays armed, so a client that stops reading cannot
    // hold the connection open for good.
    if (!flush_first || output_.empty()) Shutdown();
    // Otherwise WriteNext shuts down once the queue is empty.
  }

 private:
  // Gives the address that the session registers for this client. An IPv4 client on an IPv6 socket
  // appears as ::ffff:a.b.c.d and is reduced to a.b.c.d; if the client has already gone, the
  // result is 0.0.0.0.
  std::string RemoteIp() const {
    boost::system::error_code error;
    const tcp::endpoint remote = socket_.remote_endpoint(error);
    if (error) return "0.0.0.0";
    const asio::ip::address address = remote.address();
    if (address.is_v6() && address.to_v6().is_v4_mapped())
      return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string();
    return address.to_string();
  }

  // Waits for readability and then reads into one buffer shared by all
  // connections (one thread), so an idle client costs no read buffer.
  void Read() {
    auto self = shared_from_this();
    socket_.async_wait(tcp::socket::wait_read, [self](const boost::system::error_code& wait_error) {
      if (self->shut_) return;
      boost::system::error_code error = wait_error;
      size_t count = 0;
      if (!error) count = self->socket_.read_some(asio::buffer(SharedReadBuffer()), error);
      // Readiness without data is not a failure, so it waits again. End of stream does arrive as
      // an error and takes the closing path below.
      if (error == asio::error::would_block || error == asio::error::try_again) return self->Read();
      if (error) {
        self->session_.OnTransportClosed();
        self->Shutdown();
        return;
      }
      self->ArmIdleTimer();
      // The session must finish with these bytes before returning, because the next connection to
      // read overwrites the buffer. It may also call Close from inside, hence the check of
      // closing_ afterwards.
      self->session_.OnBytes(SharedReadBuffer().data(), count);
      if (!self->closing_) self->Read();
    });
  }

  static std::array<uint8_t, kReadChunk>& SharedReadBuffer() {
    static std::array<uint8_t, kReadChunk> buffer;
    return buffer;
  }

  void WriteNext() {
    auto self = shared_from_this();
    // The buffer is not copied, so the front element must stay in place; push_back on a deque does
    // not move existing elements.
    asio::async_write(socket_, asio::buffer(output_.front()), [self](const boost::system::error_code& error, size_t) {
      if (self->shut_) return;
      if (error) {
        self->session_.OnTransportClosed();
        self->Shutdown();
        return;
      }
      self->queued_bytes_ -= self->output_.front().size();
      self->output_.pop_front();
      if (!self->output_.empty()) {
        self->WriteNext();
      } else if (self->closing_) {
        self->Shutdown();
      }
    });
  }

  void ArmIdleTimer() {
    auto self = shared_from_this();
    // Setting a new expiry cancels the previous wait, whose handler then returns on its error.
    // Only received bytes rearm the timer, so sending does not keep a silent client alive.
    idle_timer_.expires_after(std::chrono::seconds(context_.config.idle_timeout_seconds));
    idle_timer_.async_wait([self](const boost::system::error_code& error) {
      if (error || self->shut_) return;
      ServerLog::Line("peer", "{} silent for {} s", self->name_, self->context_.config.idle_timeout_seconds);
      self->session_.OnTransportClosed();
      self->Shutdown();
    });
  }

  // Cancels everything; the handlers then return and release the connection.
  void Shutdown() override {
    // Can be reached repeatedly, for example from Close inside OnBytes and then from Stop. The
    // session is not told from here: failing handlers call OnTransportClosed first, and otherwise
    // it leaves the registry by its own close or in its destructor.
    if (shut_) return;
    shut_ = true;
    closing_ = true;
    boost::system::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    handshake_timer_.cancel();
    idle_timer_.cancel();
    output_.clear();
    queued_bytes_ = 0;
  }

  tcp::socket socket_;
  asio::steady_timer handshake_timer_;
  asio::steady_timer idle_timer_;
  PeerRoleContext& context_;
  std::shared_ptr<ConnectionSet> connections_;
  std::string name_;
  // Must stay declared after socket_ and name_, because its initialiser reads both and members are
  // built in declaration order.
  PeerSession session_;
  std::deque<std::vector<uint8_t>> output_;
  size_t queued_bytes_ = 0;
  bool closing_ = false;  // no more reads; close once the output is out
  bool shut_ = false;     // socket closed
};

}  // namespace

PeerListener::PeerListener(asio::io_context& io, PeerRoleContext& context)
    : context_(context), acceptor_(io), retry_timer_(io) {}

PeerListener::~PeerListener() = default;

// Each step runs only if the one before succeeded, so the error reported is the first failure.
// Host names are refused, not resolved.
bool PeerListener::Start(const HostPort& listen, std::string& error) {
  boost::system::error_code problem;
  const asio::ip::address address = asio::ip::make_address(listen.host, problem);
  if (problem) {
    error = "[peer] listen host must be a numeric address: " + listen.host;
    return false;
  }
  const tcp::endpoint endpoint(address, listen.port);
  acceptor_.open(endpoint.protocol(), problem);
  if (!problem) acceptor_.set_option(tcp::acceptor::reuse_address(true), problem);
  if (!problem) acceptor_.bind(endpoint, problem);
  if (!problem) acceptor_.listen(asio::socket_base::max_listen_connections, problem);
  if (problem) {
    error = "[peer] cannot listen on " + listen.Text() + ": " + problem.message();
    return false;
  }
  Accept();
  return true;
}

void PeerListener::Stop() {
  boost::system::error_code ignored;
  acceptor_.close(ignored);
  retry_timer_.cancel();
  connections_->ShutdownAll();
}

// With a configured port of 0 this reports the port the system picked; on a closed acceptor it
// returns a default endpoint.
tcp::endpoint PeerListener::local_endpoint() const {
  boost::system::error_code ignored;
  return acceptor_.local_endpoint(ignored);
}

void PeerListener::Accept() {
  acceptor_.async_accept([this](const boost::system::error_code& error, tcp::socket socket) {
    // Stop closes the acceptor, which ends the pending accept with this error; returning here
    // breaks the chain.
    if (error == asio::error::operation_aborted) return;
    if (!error) {
      // Over the limit the client is accepted and closed at once, so it does not linger in the
      // backlog. With a limit of 2 and two live connections, the third is refused.
      if (connections_->size() >= context_.config.max_connections) {
        ServerLog::Line("peer", "connection refused: {} connections already", connections_->size());
        boost::system::error_code ignored;
        socket.close(ignored);
      } else {
        boost::system::error_code ignored;
        const tcp::endpoint remote = socket.remote_endpoint(ignored);
        const std::string name = "#" + std::to_string(next_connection_number_++) + " " +
                                 remote.address().to_string() + ":" + std::to_string(remote.port());
        // The temporary shared_ptr dies at the end of this statement; the handlers armed by Start
        // keep the connection alive.
        std::make_shared<TcpPeerConnection>(std::move(socket), context_, connections_, name)->Start();
      }
    } else {
      // Out of descriptors and similar: try again shortly, not in a busy loop.
      ServerLog::Line("peer", "accept failed: {}", error.message());
      retry_timer_.expires_after(std::chrono::milliseconds(100));
      retry_timer_.async_wait([this](const boost::system::error_code& wait_error) {
        if (!wait_error) Accept();
      });
      return;
    }
    Accept();
  });
}

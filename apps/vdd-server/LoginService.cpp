/*
 * Serves the login answers over HTTPS with asynchronous Boost.Asio and Beast calls. The service
 * loads its certificate and key, listens, and keeps accepting; each accepted socket becomes a
 * connection that does the TLS handshake and then alternates between reading a request and writing
 * its answer. A new deadline is set before each of these steps, so a silent peer cannot hold a
 * connection for ever. The connections register in a shared set, which serves both the connection
 * limit and the closing of them all in Stop.
 */
#include "LoginService.h"

#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include "ServerLog.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

namespace {

constexpr uint32_t kMaxHeaderBytes = 8 * 1024;
constexpr uint64_t kMaxBodyBytes = 1024;
constexpr int kMaxRequestsPerConnection = 100;

// Owned by its own pending handler: each asynchronous call captures a shared pointer, and when a
// step starts no further one the last pointer goes and the destructor takes the connection out of
// the set. The configuration and the server list are held by reference and must outlive the
// connection.
class LoginConnection final : public IClosableConnection, public std::enable_shared_from_this<LoginConnection> {
 public:
  LoginConnection(tcp::socket socket, asio::ssl::context& tls, const LoginRoleConfig& config,
                  const PeerServerList& peer_servers, std::shared_ptr<ConnectionSet> connections)
      : stream_(std::move(socket), tls), config_(config), peer_servers_(peer_servers),
        connections_(std::move(connections)) {
    connections_->Add(this);
    boost::system::error_code ignored;
    // The peer may already be gone; the error is ignored and the name then shows a default address
    // and port 0, which only affects the log.
    const tcp::endpoint remote = beast::get_lowest_layer(stream_).socket().remote_endpoint(ignored);
    name_ = remote.address().to_string() + ":" + std::to_string(remote.port());
  }
  ~LoginConnection() override { connections_->Remove(this); }

  // Separate from the constructor because shared_from_this works only once a shared pointer owns
  // the object.
  void Start() {
    beast::get_lowest_layer(stream_).expires_after(Timeout());
    stream_.async_handshake(asio::ssl::stream_base::server,
                            [self = shared_from_this()](const beast::error_code& error) {
                              if (error) return self->Fail("TLS handshake", error);
                              self->ReadRequest();
                            });
  }

 private:
  std::chrono::seconds Timeout() const { return std::chrono::seconds(config_.timeout_seconds); }

  void ReadRequest() {
    // A Beast parser handles a single message, so each request gets a new one. buffer_ is kept,
    // since it may already hold the start of the next request.
    parser_.emplace();
    parser_->header_limit(kMaxHeaderBytes);
    parser_->body_limit(kMaxBodyBytes);
    beast::get_lowest_layer(stream_).expires_after(Timeout());
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](const beast::error_code& error, size_t) {
                       // The client closed cleanly between requests, which is the normal end of a
                       // kept-alive connection and is not logged as a failure.
                       if (error == http::error::end_of_stream) return self->ShutdownTls();
                       if (error) return self->Fail("request", error);
                       // The released request is a temporary that lives until Answer returns, so
                       // nothing asynchronous may refer to it.
                       self->Answer(self->parser_->release());
                     });
  }

  void Answer(const http::request<http::string_body>& request) {
    const std::string_view target(request.target().data(), request.target().size());
    const LoginHttpAnswer answer =
        AnswerLoginRequest(config_, peer_servers_, request.method() == http::verb::get, target);
    ServerLog::Line("login", "{} {} {} -> {} {}", name_, std::string(request.method_string()),
                    target.substr(0, 200), answer.status, answer.log);
    // Kept as a member because async_write reads it until the handler runs; the reset removes
    // fields left from the previous answer.
    response_ = {};
    response_.version(request.version());
    response_.result(static_cast<http::status>(answer.status));
    response_.set(http::field::server, "vdd-server");
    response_.set(http::field::content_type, answer.status == 200 ? "application/json" : "text/plain");
    response_.body() = answer.body;
    ++requests_;
    // The hundredth answer is the last: requests_ is then 100, which is not below the limit, so
    // the client is told that the connection closes.
    response_.keep_alive(request.keep_alive() && requests_ < kMaxRequestsPerConnection);
    // Sets the length header from the body, so it must come after the body is filled in.
    response_.prepare_payload();
    beast::get_lowest_layer(stream_).expires_after(Timeout());
    http::async_write(stream_, response_, [self = shared_from_this()](const beast::error_code& error, size_t) {
      if (error) return self->Fail("answer", error);
      if (self->response_.keep_alive()) return self->ReadRequest();
      self->ShutdownTls();
    });
  }

  void ShutdownTls() {
    beast::get_lowest_layer(stream_).expires_after(Timeout());
    // The result does not matter, as the socket is closed either way; the deadline above covers a
    // client that never answers the TLS close.
    stream_.async_shutdown([self = shared_from_this()](const beast::error_code&) {
      beast::error_code ignored;
      beast::get_lowest_layer(self->stream_).socket().close(ignored);
    });
  }

  void Shutdown() override {
    beast::error_code ignored;
    // Closing makes the pending operation finish with an error; its handler then releases the
    // connection.
    beast::get_lowest_layer(stream_).socket().close(ignored);
  }

  void Fail(const char* step, const beast::error_code& error) {
    ServerLog::Line("login", "{} {} failed: {}", name_, step, error.message());
    beast::error_code ignored;
    beast::get_lowest_layer(stream_).socket().close(ignored);
  }

  beast::ssl_stream<beast::tcp_stream> stream_;
  const LoginRoleConfig& config_;
  const PeerServerList& peer_servers_;
  std::shared_ptr<ConnectionSet> connections_;
  std::string name_;
  // Caps what is held unparsed at 8192 + 1024 = 9216 bytes, one request of the largest permitted
  // size.
  beast::flat_buffer buffer_{kMaxHeaderBytes + kMaxBodyBytes};
  std::optional<http::request_parser<http::string_body>> parser_;
  http::response<http::string_body> response_;
  int requests_ = 0;
};

}  // namespace

LoginService::LoginService(asio::io_context& io, const LoginRoleConfig& config, PeerServerList peer_servers)
    : config_(config),
      peer_servers_(std::move(peer_servers)),
      tls_(asio::ssl::context::tls_server),
      acceptor_(io),
      retry_timer_(io) {}

LoginService::~LoginService() = default;

// Runs the steps in order and stops at the first failure, with error naming the setting concerned.
// Nothing is accepted until all of them have succeeded.
bool LoginService::Start(std::string& error) {
  boost::system::error_code problem;
  // Rules out the protocol versions before TLS 1.2.
  tls_.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                       asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1,
                   problem);
  if (!problem) tls_.use_certificate_chain_file(config_.certificate_file, problem);
  if (problem) {
    error = "[login] cannot load certificate " + config_.certificate_file + ": " + problem.message();
    return false;
  }
  tls_.use_private_key_file(config_.private_key_file, asio::ssl::context::pem, problem);
  if (problem) {
    error = "[login] cannot load private_key " + config_.private_key_file + ": " + problem.message();
    return false;
  }
  // Parses numeric text only and does no name lookup, so "localhost" is refused here.
  const asio::ip::address address = asio::ip::make_address(config_.listen.host, problem);
  if (problem) {
    error = "[login] listen host must be a numeric address: " + config_.listen.host;
    return false;
  }
  const tcp::endpoint endpoint(address, config_.listen.port);
  acceptor_.open(endpoint.protocol(), problem);
  // Must be set before bind; it lets a restarted server take the port while old connections still
  // linger in the system.
  if (!problem) acceptor_.set_option(tcp::acceptor::reuse_address(true), problem);
  if (!problem) acceptor_.bind(endpoint, problem);
  if (!problem) acceptor_.listen(asio::socket_base::max_listen_connections, problem);
  if (problem) {
    error = "[login] cannot listen on " + config_.listen.Text() + ": " + problem.message();
    return false;
  }
  // Only queues the first accept; clients are handled once the io_context runs.
  Accept();
  return true;
}

// Ends all three sources of further work: the pending accept, a waiting retry and the open
// connections. Their handlers still have to run on the io_context before the connections are
// destroyed.
void LoginService::Stop() {
  boost::system::error_code ignored;
  acceptor_.close(ignored);
  retry_timer_.cancel();
  connections_->ShutdownAll();
}

// Gives the port really in use, which matters when port 0 was configured and the system chose one;
// a default endpoint if the acceptor is not open.
tcp::endpoint LoginService::local_endpoint() const {
  boost::system::error_code ignored;
  return acceptor_.local_endpoint(ignored);
}

void LoginService::Accept() {
  acceptor_.async_accept([this](const boost::system::error_code& error, tcp::socket socket) {
    // The acceptor was closed; returning without another Accept ends the chain and leaves the
    // service untouched.
    if (error == asio::error::operation_aborted) return;
    if (error) {
      ServerLog::Line("login", "accept failed: {}", error.message());
      // The pause keeps a lasting error, such as running out of file descriptors, from turning
      // into a busy loop. The retry calls Accept itself, hence the return below.
      retry_timer_.expires_after(std::chrono::milliseconds(100));
      retry_timer_.async_wait([this](const boost::system::error_code& wait_error) {
        if (!wait_error) Accept();
      });
      return;
    }
    // Checked after the accept, so a surplus client is connected briefly and then closed before
    // any TLS work is spent on it.
    if (connections_->size() >= config_.max_connections) {
      ServerLog::Line("login", "connection refused: {} connections already", connections_->size());
      boost::system::error_code ignored;
      socket.close(ignored);
    } else {
      // The temporary pointer dies at the end of this statement; the handshake handler started by
      // Start keeps the connection alive.
      std::make_shared<LoginConnection>(std::move(socket), tls_, config_, peer_servers_, connections_)->Start();
    }
    // Queues the next accept whether this client was taken or turned away, so exactly one is
    // pending at a time.
    Accept();
  });
}

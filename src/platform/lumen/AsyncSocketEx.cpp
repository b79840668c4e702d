/*
 * Reports events on non-blocking IPv4 sockets through the On... methods, using readiness waits on
 * the message loop of the calling thread. Create, Listen, Connect and Accept move a shared State
 * through its phases and arm one-shot waits; the loop's handlers then work out what happened and
 * notify the owner. A connected stream hears of more data only after it calls Receive, and a
 * listener of more connections only after it calls Accept. A notification may close or delete the
 * socket, so handlers check the owner pointer before they use it again. Failed calls leave their
 * cause in errno.
 */
#include "platform/lumen/AsyncSocketEx.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/win/Asio.h"
#include "platform/win/MessageLoop.h"

namespace {

using Descriptor = boost::asio::posix::stream_descriptor;
using Resolver = boost::asio::ip::tcp::resolver;

// Keeps errno across bookkeeping that may touch it, so that GetLastError
// reports the socket call the caller made.
struct ErrnoKeeper {
  int saved = errno;
  ~ErrnoKeeper() { errno = saved; }
};

}  // namespace

// What one open handle needs. Handlers of the loop hold it weakly, and the
// owner pointer is cleared when the socket is closed or destroyed: a handler
// that finds it cleared (also right after a notification) stops at once.
struct CAsyncSocketEx::State {
  // A client stream goes from Created, through Resolving when a name must be looked up, to
  // Connecting, Connected and Ended. A failed attempt returns to Created, so Connect can be tried
  // again. A listener goes from Created to Listening, and an accepted socket starts as Connected.
  enum class Phase { Created, Resolving, Connecting, Connected, Listening, Ended };

  State(boost::asio::io_context& io, CAsyncSocketEx* socket, int socketType, long eventBits)
      : owner(socket), descriptor(io), type(socketType), events(eventBits) {}

  int Fd() { return descriptor.native_handle(); }
  bool IsStream() const { return type == SOCK_STREAM; }

  // Runs the notification when its event bit was asked for; false when the
  // socket was closed or destroyed meanwhile.
  bool Notify(long bit, void (CAsyncSocketEx::*notification)(int), int error) {
    // The owner is read again after the call, since the notification may have cleared it. An event
    // that was not asked for skips the call but still returns true while the socket is open.
    if (owner && (events & bit)) (owner->*notification)(error);
    return owner != nullptr;
  }

  // Wraps a handler so that it runs only while the state lives and is open.
  template <typename Function>
  static auto WhileOpen(const std::shared_ptr<State>& state, Function function) {
    // The handler gets an error when its wait was cancelled, as closing the descriptor does. The
    // locked pointer keeps State alive while the function runs, even if a notification destroys
    // the socket.
    return [weak = std::weak_ptr(state), function](const boost::system::error_code& error) {
      std::shared_ptr<State> self = weak.lock();
      if (!error && self && self->owner) function(self);
    };
  }

  static void ArmRead(const std::shared_ptr<State>& state);
  static void ArmWrite(const std::shared_ptr<State>& state);
  static void OnReadable(const std::shared_ptr<State>& state);
  static void OnWritable(const std::shared_ptr<State>& state);
  static void FinishConnect(const std::shared_ptr<State>& state, int error);
  static void EndStream(const std::shared_ptr<State>& state, int error);

  CAsyncSocketEx* owner;
  Descriptor descriptor;
  // Created by the first Connect that needs a name lookup, then reused.
  std::unique_ptr<Resolver> resolver;
  int type;
  long events;
  Phase phase = Phase::Created;
  // True while a wait is pending, so that repeated arming does not queue several handlers for one
  // event.
  bool readArmed = false;
  bool writeArmed = false;
  bool sendBlocked = false;  // a Send would block: OnSend is owed
};

void CAsyncSocketEx::State::ArmRead(const std::shared_ptr<State>& state) {
  if (state->readArmed) return;
  ErrnoKeeper keep;
  state->readArmed = true;
  state->descriptor.async_wait(Descriptor::wait_read, WhileOpen(state, &State::OnReadable));
}

void CAsyncSocketEx::State::ArmWrite(const std::shared_ptr<State>& state) {
  if (state->writeArmed) return;
  ErrnoKeeper keep;
  state->writeArmed = true;
  state->descriptor.async_wait(Descriptor::wait_write, WhileOpen(state, &State::OnWritable));
}

void CAsyncSocketEx::State::OnReadable(const std::shared_ptr<State>& state) {
  // Cleared before any notification, so that an Accept or Receive made inside it can arm the next
  // wait.
  state->readArmed = false;
  if (state->phase == Phase::Listening) {
    state->Notify(FD_ACCEPT, &CAsyncSocketEx::OnAccept, 0);
    return;
  }
  if (!state->IsStream()) {
    // Datagrams may be read with recvfrom on the raw handle, which cannot
    // re-arm: repeat while datagrams wait.
    if (state->Notify(FD_READ, &CAsyncSocketEx::OnReceive, 0)) ArmRead(state);
    return;
  }
  if (state->phase != Phase::Connected) return;
  // Peek to tell data from the end of the stream: data goes to OnReceive
  // first, the close comes once everything was read.
  char byte;
  // MSG_PEEK leaves the byte in the socket for the owner's own Receive.
  const ssize_t peeked = ::recv(state->Fd(), &byte, 1, MSG_PEEK);
  if (peeked > 0) {
    // Nothing is armed here. Receive does that, so unread data does not bring one notification
    // after another.
    state->Notify(FD_READ, &CAsyncSocketEx::OnReceive, 0);
  } else if (peeked == 0) {
    EndStream(state, 0);
  } else if (errno == EAGAIN || errno == EINTR) {
    // A wake-up with nothing to read, or an interrupted call, is no event for the owner, so it
    // only waits again.
    ArmRead(state);
  } else {
    EndStream(state, errno);
  }
}

void CAsyncSocketEx::State::OnWritable(const std::shared_ptr<State>& state) {
  state->writeArmed = false;
  if (state->phase == Phase::Connecting) {
    int error = 0;
    socklen_t length = sizeof(error);
    // SO_ERROR holds the result of the non-blocking connect, 0 when it succeeded.
    if (::getsockopt(state->Fd(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    FinishConnect(state, error);
    return;
  }
  if (!state->sendBlocked) return;
  // Cleared before OnSend, so that a Send that blocks again inside it can set the flag and arm a
  // new wait.
  state->sendBlocked = false;
  state->Notify(FD_WRITE, &CAsyncSocketEx::OnSend, 0);
}

void CAsyncSocketEx::State::FinishConnect(const std::shared_ptr<State>& state, int error) {
  if (error != 0) {
    // Set before the notifications, so that a new Connect is accepted from inside them. OnConnect
    // gets the error first; OnFailConnect follows unless the socket was closed in between.
    state->phase = Phase::Created;
    if (state->Notify(FD_CONNECT, &CAsyncSocketEx::OnConnect, error))
      state->Notify(FD_CONNECT, &CAsyncSocketEx::OnFailConnect, error);
    return;
  }
  state->phase = Phase::Connected;
  if (!state->Notify(FD_CONNECT, &CAsyncSocketEx::OnConnect, 0)) return;
  if (state->phase != Phase::Connected) return;
  // FD_CLOSE alone needs the read wait too, because the end of the stream shows up as a readable
  // socket.
  if (state->events & (FD_READ | FD_CLOSE)) ArmRead(state);
  // A Send that blocked during the attempt only set the flag; the wait for its OnSend starts here.
  if (state->sendBlocked) ArmWrite(state);
}

void CAsyncSocketEx::State::EndStream(const std::shared_ptr<State>& state, int error) {
  // With the phase at Ended, a Receive made from OnClose arms no further wait, so the close is not
  // reported twice. The handle stays open until Close.
  state->phase = Phase::Ended;
  state->Notify(FD_CLOSE, &CAsyncSocketEx::OnClose, error);
}

CAsyncSocketEx::CAsyncSocketEx() = default;

CAsyncSocketEx::~CAsyncSocketEx() {
  CAsyncSocketEx::Close();
}

bool CAsyncSocketEx::Create(int type, long events) {
  if (state_) {
    errno = EISCONN;
    return false;
  }
  if (type != SOCK_STREAM && type != SOCK_DGRAM) {
    errno = EINVAL;
    return false;
  }
  const int fd = ::socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  auto state = std::make_shared<State>(MessageLoop::ForCurrentThread().Context(), this, type, events);
  boost::system::error_code error;
  state->descriptor.assign(fd, error);
  // The descriptor owns the handle only once assign has succeeded, so on failure it must be closed
  // by hand.
  if (error) {
    ::close(fd);
    errno = error.value();
    return false;
  }
  state_ = std::move(state);
  // Only datagram sockets wait from the start; a stream has nothing to read until it listens or is
  // connected.
  if (!state_->IsStream() && (events & FD_READ)) State::ArmRead(state_);
  return true;
}

void CAsyncSocketEx::Close() {
  if (!state_) return;
  ErrnoKeeper keep;
  // Handlers already queued on the loop may still run after this, and the cleared owner makes them
  // return without a notification.
  state_->owner = nullptr;
  if (state_->resolver) state_->resolver->cancel();
  boost::system::error_code ignored;
  state_->descriptor.close(ignored);
  state_.reset();
}

bool CAsyncSocketEx::Bind(unsigned int port, const char* address) {
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(static_cast<uint16_t>(port));
  // Binds to all local interfaces unless an address is given; null and empty text both count as
  // not given.
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  if (address && *address && ::inet_pton(AF_INET, address, &local.sin_addr) != 1) {
    errno = EINVAL;
    return false;
  }
  return Bind(reinterpret_cast<const sockaddr*>(&local), sizeof(local));
}

bool CAsyncSocketEx::Bind(const sockaddr* address, socklen_t length) {
  if (!state_) {
    errno = ENOTSOCK;
    return false;
  }
  return ::bind(state_->Fd(), address, length) == 0;
}

bool CAsyncSocketEx::Listen(int backlog) {
  if (!state_ || !state_->IsStream() || state_->phase != State::Phase::Created) {
    errno = state_ ? EINVAL : ENOTSOCK;
    return false;
  }
  if (::listen(state_->Fd(), backlog) != 0) return false;
  state_->phase = State::Phase::Listening;
  if (state_->events & FD_ACCEPT) State::ArmRead(state_);
  return true;
}

bool CAsyncSocketEx::Accept(CAsyncSocketEx& connected, sockaddr* peerAddress, socklen_t* peerLength) {
  if (!state_ || state_->phase != State::Phase::Listening) {
    errno = state_ ? EINVAL : ENOTSOCK;
    return false;
  }
  const int fd = ::accept4(state_->Fd(), peerAddress, peerLength, SOCK_NONBLOCK | SOCK_CLOEXEC);
  const int acceptError = errno;
  // Armed even when accept4 failed: otherwise a peer that gave up before being accepted would
  // silence OnAccept until the next Accept call.
  if (state_->events & FD_ACCEPT) State::ArmRead(state_);
  if (fd < 0) {
    errno = acceptError;
    return false;
  }
  // The connection has already left the listen queue, so refusing a target that is in use also
  // closes it for the peer.
  if (connected.state_) {
    ::close(fd);
    errno = EISCONN;
    return false;
  }
  // The accepted socket takes over the listener's event bits and is served by the loop of the
  // thread that calls Accept.
  auto state =
      std::make_shared<State>(MessageLoop::ForCurrentThread().Context(), &connected, SOCK_STREAM, state_->events);
  boost::system::error_code error;
  state->descriptor.assign(fd, error);
  if (error) {
    ::close(fd);
    errno = error.value();
    return false;
  }
  state->phase = State::Phase::Connected;
  connected.state_ = std::move(state);
  if (connected.state_->events & (FD_READ | FD_CLOSE)) State::ArmRead(connected.state_);
  return true;
}

bool CAsyncSocketEx::CanConnect() const {
  if (!state_) {
    errno = ENOTSOCK;
    return false;
  }
  switch (state_->phase) {
    case State::Phase::Created:
      return true;
    case State::Phase::Resolving:
    case State::Phase::Connecting:
      errno = EALREADY;
      return false;
    // Connected, Listening and Ended come here: a stream that has ended must be closed and created
    // again before it can connect.
    default:
      errno = EISCONN;
      return false;
  }
}

bool CAsyncSocketEx::Connect(const sockaddr* address, socklen_t length) {
  if (!CanConnect()) return false;
  // Set before the wait is armed, since OnWritable uses this phase to tell the end of a connect
  // from room to send.
  state_->phase = State::Phase::Connecting;
  if (::connect(state_->Fd(), address, length) == 0 || errno == EINPROGRESS) {
    // Writable once the attempt ended; a finished one is writable at once.
    State::ArmWrite(state_);
    return true;
  }
  // Failed at once: still reported through OnConnect, from the loop.
  const int error = errno;
  boost::asio::post(state_->descriptor.get_executor(), [weak = std::weak_ptr(state_), error] {
    std::shared_ptr<State> self = weak.lock();
    if (self && self->owner) State::FinishConnect(self, error);
  });
  return true;
}

bool CAsyncSocketEx::Connect(const char* host, unsigned int port) {
  if (!CanConnect()) return false;
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(static_cast<uint16_t>(port));
  // A dotted IPv4 address skips the resolver, and with it OnHostNameResolved.
  if (host && ::inet_pton(AF_INET, host, &remote.sin_addr) == 1)
    return Connect(reinterpret_cast<const sockaddr*>(&remote), sizeof(remote));

  state_->phase = State::Phase::Resolving;
  if (!state_->resolver) state_->resolver = std::make_unique<Resolver>(state_->descriptor.get_executor());
  auto done = [weak = std::weak_ptr(state_), remote](const boost::system::error_code& error,
                                                     const Resolver::results_type& results) mutable {
    std::shared_ptr<State> self = weak.lock();
    if (!self || !self->owner || error == boost::asio::error::operation_aborted) return;
    // Created lets the Connect below pass CanConnect. It also shows, after the notification,
    // whether the owner started a connection of its own, in which case this one is given up.
    self->phase = State::Phase::Created;
    if (error || results.empty()) {
      if (self->Notify(FD_CONNECT, &CAsyncSocketEx::OnHostNameResolved, EHOSTUNREACH))
        State::FinishConnect(self, EHOSTUNREACH);
      return;
    }
    if (!self->Notify(FD_CONNECT, &CAsyncSocketEx::OnHostNameResolved, 0) || self->phase != State::Phase::Created)
      return;
    // Only the first address found is tried. The lookup was limited to IPv4, so to_v4 fits, and
    // the port is already in the captured remote.
    remote.sin_addr.s_addr = htonl(results.begin()->endpoint().address().to_v4().to_uint());
    self->owner->CAsyncSocketEx::Connect(reinterpret_cast<const sockaddr*>(&remote), sizeof(remote));
  };
  state_->resolver->async_resolve(boost::asio::ip::tcp::v4(), host ? host : "", std::to_string(port),
                                  Resolver::numeric_service, std::move(done));
  return true;
}

int CAsyncSocketEx::Receive(void* buffer, int length, int flags) {
  if (!state_) {
    errno = ENOTSOCK;
    return SOCKET_ERROR;
  }
  const ssize_t received = ::recv(state_->Fd(), buffer, static_cast<size_t>(length), flags);
  // Each read re-arms the read notification; at the end of the stream the
  // re-armed wait completes at once and brings OnClose.
  if (!state_->IsStream() || state_->phase == State::Phase::Connected) State::ArmRead(state_);
  return received < 0 ? SOCKET_ERROR : static_cast<int>(received);
}

int CAsyncSocketEx::Send(const void* buffer, int length, int flags) {
  if (!state_) {
    errno = ENOTSOCK;
    return SOCKET_ERROR;
  }
  // MSG_NOSIGNAL turns a write to a broken connection into an EPIPE error instead of a SIGPIPE,
  // which by default ends the process.
  const ssize_t sent = ::send(state_->Fd(), buffer, static_cast<size_t>(length), flags | MSG_NOSIGNAL);
  if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
    state_->sendBlocked = true;
    // Before the connection exists a writable socket does not mean room to send, so FinishConnect
    // arms this wait later.
    if (state_->phase != State::Phase::Connecting && state_->phase != State::Phase::Resolving) State::ArmWrite(state_);
  }
  return sent < 0 ? SOCKET_ERROR : static_cast<int>(sent);
}

bool CAsyncSocketEx::SetSockOpt(int option, const void* value, int length, int level) {
  if (!state_) {
    errno = ENOTSOCK;
    return false;
  }
  // Values shorter than an int are copied into a zeroed one, for options that expect a full int: a
  // single byte 1 becomes the int 1 on a little-endian machine.
  if (length > 0 && static_cast<size_t>(length) < sizeof(int)) {
    int widened = 0;
    std::memcpy(&widened, value, static_cast<size_t>(length));
    return ::setsockopt(state_->Fd(), level, option, &widened, sizeof(widened)) == 0;
  }
  return ::setsockopt(state_->Fd(), level, option, value, static_cast<socklen_t>(length)) == 0;
}

bool CAsyncSocketEx::GetSockName(sockaddr* address, socklen_t* length) const {
  if (!state_) {
    errno = ENOTSOCK;
    return false;
  }
  return ::getsockname(state_->Fd(), address, length) == 0;
}

bool CAsyncSocketEx::GetSockName(std::string& address, unsigned int& port) const {
  sockaddr_in local{};
  socklen_t length = sizeof(local);
  // Both outputs are written only on success.
  if (!GetSockName(reinterpret_cast<sockaddr*>(&local), &length) || local.sin_family != AF_INET) return false;
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &local.sin_addr, text, sizeof(text));
  address = text;
  port = ntohs(local.sin_port);
  return true;
}

int CAsyncSocketEx::GetLastError() {
  // errno belongs to the thread and later calls may overwrite it, so read it right after the call
  // that failed.
  return errno;
}

SOCKET CAsyncSocketEx::GetSocketHandle() const {
  return state_ ? state_->Fd() : INVALID_SOCKET;
}

void CAsyncSocketEx::OnAccept(int) {}
void CAsyncSocketEx::OnClose(int) {}
void CAsyncSocketEx::OnConnect(int) {}
// The default reads nothing, and so arms nothing: unless Receive is called elsewhere, a stream
// that keeps it gets no later read or close event.
void CAsyncSocketEx::OnReceive(int) {}
void CAsyncSocketEx::OnSend(int) {}
void CAsyncSocketEx::OnHostNameResolved(int) {}
void CAsyncSocketEx::OnFailConnect(int) {}

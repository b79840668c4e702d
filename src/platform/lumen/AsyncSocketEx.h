#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <memory>
#include <string>

#include "platform/win/Export.h"

// Event bits of Create, as Winsock numbers them.
inline constexpr long FD_READ = 0x01;
inline constexpr long FD_WRITE = 0x02;
inline constexpr long FD_OOB = 0x04;  // accepted and ignored: out-of-band data is not reported
inline constexpr long FD_ACCEPT = 0x08;
inline constexpr long FD_CONNECT = 0x10;
inline constexpr long FD_CLOSE = 0x20;
inline constexpr long FD_ALL_EVENTS = 0x3F;

using SOCKET = int;
inline constexpr SOCKET INVALID_SOCKET = -1;
inline constexpr int SOCKET_ERROR = -1;

// A non-blocking IPv4 socket (TCP or UDP) whose notifications arrive on the
// message loop of the thread that created it (see platform/win/MessageLoop.h);
// every call must be made on that thread. Notifications are never called from
// inside a call of this class; they are handlers of the loop:
//
// - OnConnect(error): once per Connect, with 0 or the errno of the failure (a
//   host name that does not resolve gives EHOSTUNREACH). A failed connect
//   then also calls OnFailConnect(error), a hook for subclasses that only
//   care about failures.
// - OnReceive(0): data can be read. On a stream socket the notification is
//   re-armed by each Receive (a subclass that does not read gets no more); on
//   a datagram socket it repeats while datagrams are waiting, so that a
//   subclass may read them with recvfrom on the raw handle.
// - OnSend(0): the socket can take data again after a Send would block.
// - OnClose(error): once, when the peer closed the stream (0) after all its
//   data was read, or the connection failed (errno). The socket stays open
//   until Close.
// - OnAccept(0): a listening socket has a connection to Accept; re-armed by
//   each Accept.
// - OnHostNameResolved(error): Connect(host, port) looked up a name (not for
//   dotted addresses); 0 when the connect goes on.
//
// A notification runs only when its event bit was given to Create. A
// subclass may Close, re-Create or delete the socket inside any notification.
class VDD_API CAsyncSocketEx {
 public:
  CAsyncSocketEx();
  // Closes the socket.
  virtual ~CAsyncSocketEx();
  CAsyncSocketEx(const CAsyncSocketEx&) = delete;
  CAsyncSocketEx& operator=(const CAsyncSocketEx&) = delete;

  // Takes the next pending connection into `connected`, which must not hold
  // a socket yet; it gets this socket's event bits. Returns false (errno in
  // GetLastError) when none is pending.
  virtual bool Accept(CAsyncSocketEx& connected, sockaddr* peerAddress = nullptr, socklen_t* peerLength = nullptr);
  // Closes the handle; pending notifications are dropped. Create may follow.
  virtual void Close();
  // Starts connecting. True when an OnConnect will follow; false (and no
  // notification) when there is no socket or it is already connecting or
  // connected.
  virtual bool Connect(const sockaddr* address, socklen_t length);
  // The same with a dotted address or a host name, looked up without blocking.
  virtual bool Connect(const char* host, unsigned int port);
  // Bytes read, 0 at the end of a stream, or SOCKET_ERROR (EWOULDBLOCK when
  // nothing is waiting).
  virtual int Receive(void* buffer, int length, int flags = 0);
  // Bytes taken, possibly fewer than `length`, or SOCKET_ERROR. EWOULDBLOCK
  // means the socket is full: OnSend follows when it can take data again.
  virtual int Send(const void* buffer, int length, int flags = 0);

  virtual void OnAccept(int error);
  virtual void OnClose(int error);
  virtual void OnConnect(int error);
  virtual void OnReceive(int error);
  virtual void OnSend(int error);
  virtual void OnHostNameResolved(int error);
  virtual void OnFailConnect(int error);

  // type: SOCK_STREAM (1) or SOCK_DGRAM (2); events: FD_* bits. False when
  // the socket already exists or the system refuses.
  bool Create(int type = SOCK_STREAM, long events = FD_ALL_EVENTS);
  // Binds to `address` (dotted IPv4, null or empty for any) and `port`.
  bool Bind(unsigned int port, const char* address = nullptr);
  bool Bind(const sockaddr* address, socklen_t length);
  bool Listen(int backlog = 5);
  // A value shorter than an int (a Winsock one-byte BOOL) is widened to int,
  // which is what Linux expects for its integer options.
  bool SetSockOpt(int option, const void* value, int length, int level = SOL_SOCKET);
  bool GetSockName(sockaddr* address, socklen_t* length) const;
  // The local address as dotted text and the port in host order.
  bool GetSockName(std::string& address, unsigned int& port) const;

  // The last error of a socket call on this thread (errno).
  static int GetLastError();

  // The raw handle, for subclasses that call sendto/recvfrom themselves.
  SOCKET GetSocketHandle() const;

 private:
  struct State;
  // True when a Connect may start; otherwise sets errno.
  bool CanConnect() const;

  std::shared_ptr<State> state_;
};

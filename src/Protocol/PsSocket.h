#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "Protocol/StreamReassembler.h"
#include "platform/lumen/AsyncSocketEx.h"

class PsSession;

// The peer-server TCP socket. Outgoing packets wait in a queue that survives
// partial sends; incoming bytes are unscrambled (once keyed) and cut into
// packets, which go to the session one by one.
class CPsSocket : public CAsyncSocketEx {
 public:
  explicit CPsSocket(PsSession& session);
  ~CPsSocket() override;

  // Closes the handle and forgets everything queued either way.
  void Close() override;
  // Scrambles the bytes in place once keyed, queues a copy and pushes the
  // queue out at once. Always 0: what the socket cannot take yet stays queued.
  // Before the connection is up the bytes are dropped: every conversation
  // must begin with the C2PS_Connect sent once connected.
  int Send(const void* buffer, int length, int flags = 0) override;

  void OnClose(int error) override;
  void OnConnect(int error) override;
  void OnReceive(int error) override;
  void OnSend(int error) override;

  // The local end of the connection: dotted IP and host-order port.
  bool GetLocalAddress(std::wstring& address, uint16_t& port) const;

  size_t queuedSends() const { return m_sendQueue.size(); }
  bool connected() const { return m_bConnected; }

 private:
  struct SendItem {
    std::vector<uint8_t> bytes;
    size_t sent = 0;
  };

  // Feeds one read to the reassembler and dispatches what it completed.
  void HandleReceived(uint8_t* bytes, size_t length);

  PsSession& m_session;
  StreamReassembler m_reassembler;
  std::list<SendItem> m_sendQueue;
  bool m_bConnected = false;  // OnConnect(0) seen since the last Close
  std::vector<uint8_t> m_readBuffer;
  // Cleared by the destructor: a handler may delete the socket (the host's
  // DoUnInit from an event) while a read is being dispatched.
  std::shared_ptr<bool> m_alive;
};

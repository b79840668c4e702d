#include "Protocol/PsSocket.h"

#include <cerrno>

#include "Protocol/PsSession.h"
#include "platform/lumen/CodeConversion.h"
#include "platform/lumen/Logger.h"

static constexpr const wchar_t* kLogTag = L"Protocol\\PsSocket";

namespace {
// One read takes at most what one packet can hold.
constexpr size_t kReadChunk = 0xFFFF;
}  // namespace

CPsSocket::CPsSocket(PsSession& session)
    : m_session(session), m_readBuffer(kReadChunk), m_alive(std::make_shared<bool>(true)) {}

CPsSocket::~CPsSocket() {
  m_alive.reset();
  CPsSocket::Close();
}

void CPsSocket::Close() {
  CAsyncSocketEx::Close();
  m_bConnected = false;
  m_sendQueue.clear();
  m_reassembler.Reset();
}

int CPsSocket::Send(const void* buffer, int length, int) {
  if (buffer == nullptr || length <= 0) return 0;
  if (!m_bConnected) {
    VDD_LOG(LOG_ERROR, L"CPsSocket::Send not connected, %d bytes dropped", length);
    return 0;
  }
  SendItem item;
  item.bytes.assign(static_cast<const uint8_t*>(buffer), static_cast<const uint8_t*>(buffer) + length);
  // Scrambled as it is queued, so the stream is scrambled in queue order and
  // no packet twice, however the sends are cut.
  if (m_session.scrambling() && m_session.sendState() != nullptr)
    StreamScrambler::Encode(*m_session.sendState(), item.bytes.data(), item.bytes.size());
  m_sendQueue.push_back(std::move(item));
  OnSend(0);
  return 0;
}

void CPsSocket::OnSend(int error) {
  if (error != 0) {
    VDD_LOG(LOG_ERROR, L"CPsSocket OnError code:%d", error);
    return;
  }
  while (!m_sendQueue.empty()) {
    SendItem& item = m_sendQueue.front();
    const size_t toSend = item.bytes.size() - item.sent;
    const int sent = CAsyncSocketEx::Send(item.bytes.data() + item.sent, static_cast<int>(toSend));
    if (sent == SOCKET_ERROR) {
      // Would-block included: the item stays first and OnSend resumes with it.
      VDD_LOG(LOG_ERROR, L"CPsSocket::OnSend 发送失败 WSAGetLastError %d", GetLastError());
      return;
    }
    if (static_cast<size_t>(sent) == toSend) {
      m_sendQueue.pop_front();
    } else {
      VDD_LOG(LOG_PROGRESS, L"CPsSocket::OnSend 发送截断 toSend:%d ret:%d", static_cast<int>(toSend), sent);
      item.sent += static_cast<size_t>(sent);
    }
  }
}

void CPsSocket::OnReceive(int error) {
  if (error != 0) {
    VDD_LOG(LOG_ERROR, L"CPsSocket OnError code:%d", error);
    return;
  }
  const int got = CAsyncSocketEx::Receive(m_readBuffer.data(), static_cast<int>(m_readBuffer.size()));
  if (got == SOCKET_ERROR) {
    const int code = GetLastError();
    if (code != EWOULDBLOCK && code != EAGAIN) VDD_LOG(LOG_ERROR, L"CPsSocket OnError code:%d", code);
    return;
  }
  if (got == 0) return;  // end of stream: OnClose follows
  if (m_session.scrambling() && m_session.receiveState() != nullptr)
    StreamScrambler::Decode(*m_session.receiveState(), m_readBuffer.data(), static_cast<size_t>(got));
  HandleReceived(m_readBuffer.data(), static_cast<size_t>(got));
}

void CPsSocket::HandleReceived(uint8_t* bytes, size_t length) {
  if (!m_reassembler.Feed(bytes, length)) {
    // A length below 2 or of 65535: the framing is lost and the rest of the
    // stream cannot be cut again, so the connection is of no further use.
    VDD_LOG(LOG_ERROR, L"CPsSocket::OnReceive socket包解析出错！！！");
    VDD_LOG(LOG_ERROR, L"CPsSocket OnError code:%d", 1);
    m_session.OnPsServerUnConnected();
    return;
  }
  const std::weak_ptr<bool> alive = m_alive;
  std::vector<uint8_t> packet;
  // A handler that closes the socket empties the reassembler, which ends the
  // loop: the rest of this read belongs to a connection that is gone.
  while (m_reassembler.PopPacket(packet)) {
    R2L_HEADER header;
    header.parse(packet.data(), packet.size());
    m_session.PS2CPack(header);
    if (alive.expired()) return;
  }
}

void CPsSocket::OnConnect(int error) {
  m_bConnected = error == 0;
  m_session.OnPsServerConnected(error);
}

void CPsSocket::OnClose(int) {
  m_session.OnPsServerUnConnected();
}

bool CPsSocket::GetLocalAddress(std::wstring& address, uint16_t& port) const {
  std::string text;
  unsigned int localPort = 0;
  if (!GetSockName(text, localPort)) return false;
  address = CodeConversion::s2t(text);
  port = static_cast<uint16_t>(localPort);
  return true;
}

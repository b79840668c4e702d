/*
 * Runs the client's link to the peer server between a handler above and one CPsSocket below.
 * Outgoing messages are built here and queued on the socket, which borrows the send state to
 * scramble them; received packets come back through PS2CPack, which picks the message type by
 * command and calls the matching handler method. The scrambler states belong to one connection:
 * StartScrambling creates them, and each path that closes the socket deletes them.
 */
#include "Protocol/PsSession.h"

#include "Protocol/PsSocket.h"
#include "platform/lumen/CodeConversion.h"
#include "platform/lumen/Logger.h"

static constexpr const wchar_t* kLogTag = L"Protocol\\PsSession";

// Defined here because destroying the unique_ptr to CPsSocket needs the complete class, which the
// header only declares.
PsSession::PsSession() = default;
PsSession::~PsSession() = default;

bool PsSession::ConnectPsServer() {
  if (!m_pPsSock) m_pPsSock = std::make_unique<CPsSocket>(*this);
  m_pPsSock->Close();
  // This is what makes the new connection start plain: m_bScrambling stays true after the first
  // key, but the socket scrambles only when a state exists too.
  DeleteScramblerStates();

  const std::wstring server = m_pHandler != nullptr ? m_pHandler->GetPsServer() : std::wstring();
  if (server.empty()) {
    VDD_LOG(LOG_ERROR, L"ConnectPsServer err, NS list empty");
    return false;
  }
  m_pPsSock->Create(SOCK_STREAM, FD_ALL_EVENTS);
  // "host:port": the host is everything before the first colon.
  const size_t colon = server.find(L':');
  const std::string host = CodeConversion::t2s(server.substr(0, colon));
  // Without a colon the whole text is the host and the port is 0; "ps:8000" gives ps and 8000.
  const int port = colon == std::wstring::npos ? 0 : CodeConversion::t2i(server.substr(colon + 1));
  m_pPsSock->Connect(host.c_str(), static_cast<unsigned>(port));
  VDD_LOG(LOG_PROGRESS, L"ConnectPsServer ip:%s, port:%d sockobj:0x%x", host, port,
          static_cast<const void*>(m_pPsSock.get()));
  return true;
}

int PsSession::C2PSPack(L2R_Base& packet) {
  const unsigned command = packet.header() != nullptr ? packet.header()->ui16Command : 0;
  VDD_LOG(LOG_PROGRESS, L"C2PSPack>>> command:0x%x", command);
  if (!m_pPsSock) {
    VDD_LOG(LOG_ERROR, L"C2PSPack Error! m_pPsSock is NULL");
    return 0;
  }
  const std::vector<uint8_t> bytes = packet.build();
  if (bytes.empty()) {
    VDD_LOG(LOG_ERROR, L"C2PSPack Error! packet does not fit, command:0x%x", command);
    return 0;
  }
  // CPsSocket::Send returns 0 whether it queued or dropped the bytes, so the result does not tell
  // a caller which happened.
  return m_pPsSock->Send(bytes.data(), static_cast<int>(bytes.size()));
}

bool PsSession::StartScrambling(const std::string& keyText) {
  StreamKey key{};
  // Parsed before anything is deleted, so a bad key leaves the current states in use.
  if (!ParseStreamKey(keyText, key)) return false;
  DeleteScramblerStates();
  m_pSendState = std::make_unique<StreamScramblerState>();
  m_pReceiveState = std::make_unique<StreamScramblerState>();
  StreamScrambler::Initialise(*m_pSendState, key);
  StreamScrambler::Initialise(*m_pReceiveState, key);
  m_bScrambling = true;
  return true;
}

void PsSession::UnConnectPs() {
  if (m_pPsSock) m_pPsSock->Close();
  DeleteScramblerStates();
}

void PsSession::DestroySocket() {
  if (m_pPsSock) m_pPsSock->Close();
  // Can happen inside a handler call: HandleReceived sees its m_alive expire and stops without
  // touching the deleted socket.
  m_pPsSock.reset();
  DeleteScramblerStates();
}

void PsSession::DeleteScramblerStates() {
  m_pSendState.reset();
  m_pReceiveState.reset();
}

void PsSession::OnPsServerConnected(int error) {
  if (m_pHandler == nullptr) return;
  if (error == 0) {
    // The socket marks itself connected before this call, so a packet the handler sends right away
    // is accepted.
    m_pHandler->C2PSConnect();
    return;
  }
  VDD_LOG(LOG_ERROR, L"OnPsServerConnected Error! code:%d", error);
  m_pHandler->PS2CLostConnect();
}

void PsSession::OnPsServerUnConnected() {
  if (m_pPsSock) {
    VDD_LOG(LOG_PROGRESS, L"OnPsServerUnConnected sockobj:0x%x", static_cast<const void*>(m_pPsSock.get()));
    m_pPsSock->Close();
  }
  DeleteScramblerStates();
  // Told last, so a handler that reconnects from here does not have its new connection closed by
  // the steps above.
  if (m_pHandler != nullptr) m_pHandler->PS2CLostConnect();
}

namespace {

// Reads the message from the packet and hands it over. What could not be
// read stays zero: the handler runs with whatever the packet held.
template <class Message>
void Deliver(R2L_HEADER& header, IPsSessionHandler& handler, void (IPsSessionHandler::*member)(Message*)) {
  // Lives on the stack, so the handler's pointer is valid only during the call.
  Message message(&header);
  message.read();
  (handler.*member)(&message);
}

}  // namespace

void PsSession::PS2CPack(R2L_HEADER& header) {
  VDD_LOG(LOG_PROGRESS, L"PS2CPack<<< command:0x%x", static_cast<unsigned>(header.ui16Command));
  if (m_pHandler == nullptr) return;
  IPsSessionHandler& h = *m_pHandler;
  switch (header.ui16Command) {
    case ProtocolCommand::PsConnect:
      return Deliver(header, h, &IPsSessionHandler::PS2CConnect);
    case ProtocolCommand::PsLogin:
      return Deliver(header, h, &IPsSessionHandler::PS2CLogin);
    case ProtocolCommand::PsHeartBit: {
      PS2C_HeartBit message(&header);  // no fields: nothing to read
      return h.PS2CHeartBit(&message);
    }
    case ProtocolCommand::PsShareFile:
      return Deliver(header, h, &IPsSessionHandler::PS2CShareFile);
    case ProtocolCommand::PsSearchSource:
      return Deliver(header, h, &IPsSessionHandler::PS2CSearchSource);
    case ProtocolCommand::PsConnectBackRequest:
      return Deliver(header, h, &IPsSessionHandler::PS2CConnectBackRequest);
    case ProtocolCommand::PsConnectBackResponse:
      return Deliver(header, h, &IPsSessionHandler::PS2CConnectBackResponse);
    case ProtocolCommand::PsSysConfig:
      return Deliver(header, h, &IPsSessionHandler::PS2CSysConfig);
    case ProtocolCommand::PsUserInfo:
      return Deliver(header, h, &IPsSessionHandler::PS2CUserInfo);
    default:
      VDD_LOG(LOG_PROGRESS, L"Unknown Command!");
      return;
  }
}

/*
 * Connects the UI thread with the uTP network worker. Outgoing messages are encoded into a block
 * and handed to the worker, while worker events come back through one static callback, which finds
 * the singleton and calls the installed handler. Packet events are first decoded by their command.
 * Init must come before peers are added or messages sent: without a worker those calls return
 * false or -1.
 */
#include "Protocol/RXPeerSession.h"

#include <cstring>

#include "ManagerWrap.h"
#include "platform/lumen/CodeConversion.h"
#include "platform/lumen/Logger.h"

static constexpr const wchar_t* kLogTag = L"Protocol\\RXPeerSession";

using PeerEvent = IRXPeerSessionHandler::PeerEvent;

CRXPeerSession::CRXPeerSession() = default;

// The worker thread must not outlive the session it reports to.
CRXPeerSession::~CRXPeerSession() {
  StopWorker();
}

void CRXPeerSession::Init(unsigned int ownPeerId) {
  if (m_pWorker != nullptr) return;
  m_pWorker = std::make_unique<host_wrap>();
  m_pWorker->start(ownPeerId, &CRXPeerSession::OnWorkerEvent);
  m_uOwnPeerId = ownPeerId;
}

void CRXPeerSession::StopWorker() {
  if (m_pWorker == nullptr) return;
  m_pWorker->stop();
  if (m_pWorker->running()) m_pWorker->stop();
  // Null again, so a second StopWorker returns at once and a later Init builds a new worker.
  m_pWorker.reset();
}

bool CRXPeerSession::AddPeer(unsigned int peerId, const std::string& address, const std::string& port) {
  VDD_LOG(LOG_PROGRESS, L"CRXPeerSession::AddPeer %d ", peerId);
  if (m_pWorker == nullptr) return false;
  return m_pWorker->add_connect_out(peerId, address, CodeConversion::s2i(port));
}

bool CRXPeerSession::RemovePeer(unsigned int peerId) {
  VDD_LOG(LOG_PROGRESS, L"CRXPeerSession::RemovePeer %d ", peerId);
  if (m_pWorker == nullptr) return false;
  return m_pWorker->remove_connect_out(peerId);
}

bool CRXPeerSession::AddDeliverPeer(unsigned int peerId, const std::string& address, const std::string& port) {
  if (m_pWorker == nullptr) return false;
  return m_pWorker->add_deliver_peer(peerId, address, CodeConversion::s2i(port));
}

int CRXPeerSession::SendPacket(L2R_Base& message, unsigned int peerId) {
  if (m_pWorker == nullptr) return -1;
  // Used for the log lines only; a message without a header is logged as command 0.
  const uint16_t command = message.header() ? message.header()->ui16Command : 0;
  VDD_LOG(LOG_PROGRESS, L"L2PPack>>> command:0x%x peerid:%u", static_cast<unsigned>(command), peerId);
  // The whole packet, length field first: the receiving stream reassembler frames on it.
  const std::vector<uint8_t> packet = message.build();
  if (packet.empty()) {
    VDD_LOG(LOG_ERROR, L"L2PPack>>> command:0x%x does not fit a packet", static_cast<unsigned>(command));
    // The same 0 as for a queued packet, so callers cannot tell from the result that nothing was
    // sent.
    return 0;
  }
  // The worker takes ownership of the block, so it gets its own copy of the bytes; `packet` ends
  // with this call.
  auto block = std::make_unique<uint8_t[]>(packet.size());
  std::memcpy(block.get(), packet.data(), packet.size());
  m_pWorker->send_data(peerId, std::move(block), static_cast<uint32_t>(packet.size()));
  return 0;
}

// The callback is static and gets no session pointer, hence the singleton. `value` is the peer id
// for peer and packet events, but the NAT type for EVT_NAT_TYPE. Without a handler every event is
// dropped here, packets included.
void CRXPeerSession::OnWorkerEvent(unsigned value, eEventType type, utp_callback_data_ref payload) {
  CRXPeerSession& self = Instance();
  IRXPeerSessionHandler* handler = self.m_pHandler;
  if (handler == nullptr) return;
  switch (type) {
    case EVT_PEER_CONNECTING:
      handler->OnPeerEvent(PeerEvent::kConnect, value);
      break;
    case EVT_PEER_ACCEPTED:
      handler->OnPeerEvent(PeerEvent::kAccepted, value);
      break;
    case EVT_PEER_CLOSED:
      handler->OnPeerEvent(PeerEvent::kClosed, value);
      break;
    case EVT_SERVER_CONNECTED:
      handler->PS2C_UDP_Connect();
      break;
    case EVT_SERVER_LOST:
      handler->PS2C_UDP_LostConnect();
      break;
    case EVT_PEER_PACKET:
      // A packet event without a payload is ignored; it does not count as a bad packet and the
      // peer stays.
      if (payload != nullptr) self.DispatchPacket(payload->data.get(), payload->length, value);
      break;
    case EVT_NAT_TYPE:
      handler->OnNatType(static_cast<int>(value));
      VDD_LOG(LOG_PROGRESS, L"检测NAT类型为：%d 说明： 0:unknown 1:faild 2:Symmetric 3:Cone 4:dynamic",
              static_cast<int>(value));
      break;
    default:
      break;
  }
}

// `header` has already consumed the command, so the message reads its fields from there. It lives
// on this stack frame: a handler must copy whatever it keeps after returning.
template <class Message, class Handle>
bool CRXPeerSession::Decode(R2L_HEADER& header, unsigned int peerId, Handle handle) {
  Message message(&header);
  const bool complete = message.read();
  if (m_pHandler != nullptr) (m_pHandler->*handle)(&message, peerId);
  return complete;
}

// RemovePeer causes no kClosed of its own, so it is raised here by hand, after the removal and
// whatever its result was.
void CRXPeerSession::DropPeer(unsigned int peerId) {
  RemovePeer(peerId);
  if (m_pHandler != nullptr) m_pHandler->OnPeerEvent(PeerEvent::kClosed, peerId);
}

bool CRXPeerSession::DispatchPacket(const uint8_t* data, size_t length, unsigned int peerId) {
  // The block starts at the command: the connection's stream reassembler took the length.
  R2L_HEADER header;
  header.parse(data, length);  // fewer than 2 bytes read as command 0, which is unknown below
  const uint16_t command = header.ui16Command;
  VDD_LOG(LOG_PROGRESS, L"P2LPack<<< command:0x%x peerid:%u", static_cast<unsigned>(command), peerId);

  using H = IRXPeerSessionHandler;
  bool complete = true;
  switch (command) {
    case ProtocolCommand::P2PAlive:
      VDD_LOG(LOG_PROGRESS, L"recv alive %d", peerId);
      return true;
    case ProtocolCommand::P2PIgnored:
      // Accepted without any action, whereas an unknown command would cost the peer its
      // connection.
      return true;
    case ProtocolCommand::P2PHello:
      complete = Decode<P2L_P2P_Recv_Hello>(header, peerId, &H::P2L_P2PHello);
      break;
    case ProtocolCommand::P2PHelloReply:
      complete = Decode<P2L_P2P_Recv_HelloReply>(header, peerId, &H::P2L_P2PHelloReply);
      break;
    case ProtocolCommand::P2PRequestFile:
      complete = Decode<P2L_P2P_Recv_RequestFile>(header, peerId, &H::P2L_P2PRequestFile);
      break;
    case ProtocolCommand::P2PRequestFileReply:
      complete = Decode<P2L_P2P_Recv_RequestFileReply>(header, peerId, &H::P2L_P2PRequestFileReply);
      break;
    case ProtocolCommand::P2PSendPartFile:
      complete = Decode<P2L_P2P_Recv_SendPartFile>(header, peerId, &H::P2L_P2PSendPartFile);
      break;
    case ProtocolCommand::P2PSendPartFileReply:
      complete = Decode<P2L_P2P_Recv_SendPartFileReply>(header, peerId, &H::P2L_P2PSendPartFileReply);
      break;
    case ProtocolCommand::P2PCancelPartFile:
      complete = Decode<P2L_P2P_Recv_CancelPartFile>(header, peerId, &H::P2L_P2PCancelPartFile);
      break;
    default:
      VDD_LOG(LOG_PROGRESS, L"Unknown Command!");
      DropPeer(peerId);
      return false;
  }
  // By now the handler has seen the partial message. A hello cut short thus gives P2L_P2PHello,
  // then RemovePeer, then kClosed, and the result false.
  if (!complete) DropPeer(peerId);
  return complete;
}

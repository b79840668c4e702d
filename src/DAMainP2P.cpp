// The controller's peer-to-peer messages: one sender and one receiver per
// message. Senders encode and queue on the peer's connection through the P2P
// session; receivers hand the content to the download peer, the upload peer
// queue or the host (DAEVT_PEER_REQUEST_FILE).

#include "DAMain.h"
#include "Peer/P2PMessageValues.h"
#include "Peer/PeerController.h"
#include "Peer/RXDownloadPeer.h"
#include "Peer/RXDownloadPeerQueue.h"
#include "Peer/RXUploadPeer.h"
#include "Peer/RXUploadPeerQueue.h"
#include "Protocol/RXPeerSession.h"
#include "platform/fulcrum/Statistic.h"
#include "platform/lumen/Logger.h"
#include "platform/win/Clock.h"

static constexpr const wchar_t* kLogTag = L"DAMain";

namespace {

// At most one upload statistic per this many milliseconds.
constexpr uint32_t kUploadStatisticIntervalMs = 600000;

// The command code comes from Fields::kCommand, so the type of the field struct alone decides
// which message goes out. Nothing is returned, so a sender cannot tell from here whether the
// packet reached the peer.
template <class Fields>
void SendToPeer(const Fields& fields, unsigned int peerId) {
  L2R_HEADER head(Fields::kCommand);
  L2R_Message<Fields> message(&head, fields);
  CRXPeerSession::Instance().SendPacket(message, peerId);
}

// The transfer peers' way to the controller.
class ControllerPeerLink final : public IPeerController {
 public:
  // The forwards hold no state: Controller() looks up the singleton on each call and the arguments
  // pass through unchanged.
  bool AddPeer(unsigned int peerId, const std::wstring& address, int port, bool connectBack) override {
    return Controller().AddPeer(peerId, address, port, connectBack);
  }
  bool RemovePeer(unsigned int peerId) override { return Controller().RemovePeer(peerId); }
  bool L2P_P2PHello(const ProtoValue& value, unsigned int peerId) override {
    return Controller().L2P_P2PHello(value, peerId);
  }
  bool L2P_P2PRequestFile(const ProtoValue& value, unsigned int peerId) override {
    return Controller().L2P_P2PRequestFile(value, peerId);
  }
  bool L2P_P2PSendPartFile(const uint8_t* data, size_t length, uint32_t crc, uint64_t offset, bool last,
                           unsigned int peerId) override {
    return Controller().L2P_P2PSendPartFile(data, length, crc, offset, last, peerId);
  }
  void DAEventProcess(unsigned int id, unsigned int a, long b, const ProtoValue& value) override {
    Controller().DAEventProcess(id, a, b, value);
  }
  // Read afresh on each call, so a max_provide that PS2CSysConfig stores in m_nMaxUploads counts
  // from the next call on.
  int GetMaxUploads() override { return Controller().m_nMaxUploads; }

 private:
  static CDAMain& Controller() { return CSingleton<CDAMain>::Instance(); }
};

}  // namespace

// The link is static because SetPeerController receives its address, which must stay valid after
// this method returns. It is set before the two queues become listeners, so the way back to the
// controller exists by the time an event can reach them.
void CDAMain::AttachTransferPeers() {
  static ControllerPeerLink link;
  SetPeerController(&link);
  AddListener(CRXDownloadPeerQueue::InstancePtr());
  AddListener(CRXUploadPeerQueue::InstancePtr());
}

// The queue is searched on each call, so the answer holds only for the moment of asking.
bool CDAMain::PeerUsedByDownload(unsigned int peerId) const {
  return CRXDownloadPeerQueue::Instance().FindPeerById(peerId) != nullptr;
}

bool CDAMain::PeerUsedByUpload(unsigned int peerId) const {
  return CRXUploadPeerQueue::Instance().FindPeerById(peerId) != nullptr;
}

// ---- Senders

bool CDAMain::L2P_P2PHello(const ProtoValue& value, unsigned int peerId) {
  // As in the other senders, the returned true means that the message was handed to the session,
  // not that the peer received it.
  SendToPeer(HelloFromValue(value), peerId);
  return true;
}

// P2L_P2PHello calls this with OwnHelloReplyValue() to answer a peer's Hello.
bool CDAMain::L2P_P2PHelloReply(const ProtoValue& value, unsigned int peerId) {
  SendToPeer(HelloReplyFromValue(value), peerId);
  return true;
}

bool CDAMain::L2P_P2PRequestFile(const ProtoValue& value, unsigned int peerId) {
  SendToPeer(RequestFileFromValue(value), peerId);
  return true;
}

bool CDAMain::L2P_P2PRequestFileReply(const ProtoValue& value, unsigned int peerId) {
  SendToPeer(RequestFileReplyFromValue(value), peerId);
  return true;
}

// The bytes are copied into the message's own string, so the caller's buffer is not referenced
// after the return. The length is passed explicitly, which keeps zero bytes inside the data
// intact.
bool CDAMain::L2P_P2PSendPartFile(const uint8_t* data, size_t length, uint32_t crc, uint64_t offset, bool last,
                                  unsigned int peerId) {
  // Only a final piece can trigger the statistic, so the pieces before it skip the clock check
  // altogether.
  if (last) {
    const uint32_t now = GetTickCount();
    // A tick of 0 stands for no record so far and lets the first one through. The unsigned
    // subtraction stays right when the 32-bit tick count wraps: with a stored 4294967000 and a
    // current 1000 the difference is 1296. Exactly 600000 ms is still too early.
    if (m_uUploadStatisticTick == 0 || now - m_uUploadStatisticTick > kUploadStatisticIntervalMs) {
      m_uUploadStatisticTick = now;
      ProtoValue record(objectValue);
      record[L"title"] = 2;
      record[L"stats_obj"] = 3;
      Statistic::Instance().AddDownloadStatistic(record);
    }
  }
  L2P_P2P_SendPartFileFields piece;
  piece.ui8LastPart = last ? 1 : 0;
  piece.ui64Offset = offset;
  piece.strPartData.assign(reinterpret_cast<const char*>(data), length);
  piece.ui32PartCrc = crc;
  SendToPeer(piece, peerId);
  return true;
}

bool CDAMain::L2P_P2PSendPartFileReply(const ProtoValue& value, unsigned int peerId) {
  SendToPeer(SendPartFileReplyFromValue(value), peerId);
  return true;
}

bool CDAMain::L2P_P2PCancelPartFile(const ProtoValue& value, unsigned int peerId) {
  SendToPeer(CancelPartFileFromValue(value), peerId);
  return true;
}

// ---- Receivers

void CDAMain::P2L_P2PHello(P2L_P2P_Recv_Hello*, unsigned int peerId) {
  // Every Hello is answered, always as ready; its fields are not used.
  L2P_P2PHelloReply(OwnHelloReplyValue(), peerId);
}

void CDAMain::P2L_P2PHelloReply(P2L_P2P_Recv_HelloReply* message, unsigned int peerId) {
  // The peer may have left the download queue before its answer arrives; the message is then
  // logged and dropped. The same holds for the other replies looked up this way.
  if (CRXDownloadPeer* peer = CRXDownloadPeerQueue::Instance().FindPeerById(peerId))
    peer->OnPeerReady(message->ui8Status);
  else
    VDD_LOG(LOG_ERROR, L"P2L_P2P_Hello %d 找不到对应peer", peerId);
}

// No queue is consulted here: the request goes out as an event, with the peer id as its first
// number, and whoever handles the event has to decide on the answer.
void CDAMain::P2L_P2PRequestFile(P2L_P2P_Recv_RequestFile* message, unsigned int peerId) {
  DAEventProcess(DAEVT_PEER_REQUEST_FILE, peerId, 0, RequestFileToValue(*message));
}

void CDAMain::P2L_P2PRequestFileReply(P2L_P2P_Recv_RequestFileReply* message, unsigned int peerId) {
  if (CRXDownloadPeer* peer = CRXDownloadPeerQueue::Instance().FindPeerById(peerId))
    peer->OnRequestFileReply(message->ui16Code);
  else
    VDD_LOG(LOG_ERROR, L"P2L_P2PRequestFileReply %d 找不到对应peer", peerId);
}

// Any nonzero ui8LastPart marks the last piece, while the sender above writes 1. The CRC is not
// compared here; it goes to the download peer together with the offset and the bytes.
void CDAMain::P2L_P2PSendPartFile(P2L_P2P_Recv_SendPartFile* message, unsigned int peerId) {
  if (CRXDownloadPeer* peer = CRXDownloadPeerQueue::Instance().FindPeerById(peerId))
    peer->OnPartFileData(message->ui64Offset, message->strPartData, message->ui32PartCrc, message->ui8LastPart != 0);
  else
    VDD_LOG(LOG_ERROR, L"P2L_P2PSendPartFile %d 找不到对应peer", peerId);
}

// The reply changes no state and is only logged when something is off. The peer lookup comes
// first, so an error code from an unknown peer shows up as a missing peer and the code itself is
// not logged.
void CDAMain::P2L_P2PSendPartFileReply(P2L_P2P_Recv_SendPartFileReply* message, unsigned int peerId) {
  if (CRXUploadPeerQueue::Instance().FindPeerById(peerId) == nullptr)
    VDD_LOG(LOG_ERROR, L"P2L_P2PSendPartFileReply %d 找不到对应peer", peerId);
  else if (message->ui16Code != 0)
    VDD_LOG(LOG_ERROR, L"P2L_P2PSendPartFileReply error:%d", message->ui16Code);
}

void CDAMain::P2L_P2PCancelPartFile(P2L_P2P_Recv_CancelPartFile*, unsigned int) {}

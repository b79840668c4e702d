/*
 * Keeps the upload peers in one list, finds them by peer id and deletes them when they leave.
 * StartUploadFile reuses a client's idle peer or adds a new one, then runs the upload before
 * returning. It does not repeat the check in CanPeerUpload, so the limit holds only where the
 * caller asks first.
 */
#include "Peer/RXUploadPeerQueue.h"

#include "Peer/PeerController.h"
#include "Peer/RXUploadPeer.h"
#include "platform/lumen/Logger.h"

static constexpr const wchar_t* kLogTag = L"Peer\\RXUploadPeerQueue";

// The list holds raw pointers, so destroying it alone would not delete the peers.
CRXUploadPeerQueue::~CRXUploadPeerQueue() {
  RemoveAllPeers();
}

bool CRXUploadPeerQueue::CanPeerUpload(unsigned int peerId) {
  if (const CRXUploadPeer* peer = FindPeerById(peerId); peer && peer->IsWorking()) {
    VDD_LOG(LOG_PROGRESS, L"CRXUploadPeerQueue::CanPeerUpload 已经存在对应peer上传任务 %d", peerId);
    return false;
  }
  const int queued = static_cast<int>(m_peers.size());
  const int max = PeerController().GetMaxUploads();
  // With max 0 an empty queue still passes, since 0 <= 0.
  if (queued <= max) return true;
  VDD_LOG(LOG_PROGRESS, L"CRXUploadPeerQueue::CanPeerUpload 拒绝为peer %d 上传 最大上传数量超标 （%d >= %d）", peerId,
          queued, max);
  return false;
}

bool CRXUploadPeerQueue::StartUploadFile(unsigned int peerId, const std::wstring& fullName,
                                         const Requested_Block_Struct& block) {
  CRXUploadPeer* peer = FindPeerById(peerId);
  if (peer != nullptr) {
    if (peer->IsWorking()) return false;
  } else {
    peer = new CRXUploadPeer(peerId);
    // Cannot be refused, as the lookup above found no peer with this id. The new peer stays queued
    // even if its file fails to open.
    AddPeer(peer);
  }
  peer->SetFullName(fullName);
  return peer->UploadPartFile(block);
}

bool CRXUploadPeerQueue::CancelUploadFile(unsigned int peerId) {
  CRXUploadPeer* peer = FindPeerById(peerId);
  if (peer == nullptr) return false;
  return RemovePeer(peer);
}

bool CRXUploadPeerQueue::AddPeer(CRXUploadPeer* peer) {
  // On false the caller still owns the peer. This check keeps ids unique, so the first match in
  // FindPeerById is the only one.
  if (peer == nullptr || FindPeerById(peer->GetPeerId()) != nullptr) return false;
  m_peers.push_back(peer);
  return true;
}

bool CRXUploadPeerQueue::RemovePeer(CRXUploadPeer* peer) {
  m_peers.remove(peer);
  delete peer;  // its destructor closes the file
  return true;
}

bool CRXUploadPeerQueue::RemovePeerById(unsigned int peerId) {
  if (CRXUploadPeer* peer = FindPeerById(peerId)) RemovePeer(peer);
  return true;
}

CRXUploadPeer* CRXUploadPeerQueue::FindPeerById(unsigned int peerId) const {
  for (CRXUploadPeer* peer : m_peers)
    if (peer->GetPeerId() == peerId) return peer;
  return nullptr;
}

bool CRXUploadPeerQueue::RemoveAllPeers() {
  std::list<CRXUploadPeer*> peers;
  // Emptying m_peers first keeps lookups from reaching a peer whose deletion has begun.
  peers.swap(m_peers);
  for (CRXUploadPeer* peer : peers) delete peer;
  return true;
}

bool CRXUploadPeerQueue::RemoveAllPeersByFullName(const std::wstring& fullName) {
  VDD_LOG(LOG_PROGRESS, L"RemoveAllPeersByFullName:%s", fullName);
  for (auto it = m_peers.begin(); it != m_peers.end();) {
    CRXUploadPeer* peer = *it;
    if (peer->GetFullName() != fullName) {
      ++it;
      continue;
    }
    VDD_LOG(LOG_PROGRESS, L"remove peer id:%u name:%s", peer->GetPeerId(), peer->GetFullName());
    it = m_peers.erase(it);
    delete peer;
  }
  return true;
}

// The lookup on a close event keeps ids without an upload peer from being logged as errors.
void CRXUploadPeerQueue::OnDAEvent(unsigned long id, unsigned int a, long, const ProtoValue&) {
  if (id == DAEVT_UDP_PEER_ACCEPTED) {
    VDD_LOG(LOG_PROGRESS, L"上传peer：%d 连接成功", a);
  } else if (id == DAEVT_UDP_PEER_CLOSED && FindPeerById(a) != nullptr) {
    VDD_LOG(LOG_ERROR, L"上传peer已断开 id:%d", a);
    CancelUploadFile(a);
  }
}

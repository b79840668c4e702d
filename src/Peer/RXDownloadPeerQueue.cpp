/*
 * Keeps the list of download peers, at most one per id, and passes connection events and the
 * periodic time-out check on to them. It owns none of them: a peer must leave the list before it
 * is destroyed, which its destructor sees to through CancelPartFile.
 */
#include "Peer/RXDownloadPeerQueue.h"

#include <algorithm>
#include <vector>

#include "Peer/RXDownloadPeer.h"
#include "platform/lumen/Logger.h"

static constexpr const wchar_t* kLogTag = L"Peer\\RXDownloadPeerQueue";

bool CRXDownloadPeerQueue::AddPeer(CRXDownloadPeer* peer) {
  // Events carry only the id, so a second peer with the same id could not be told apart.
  if (peer == nullptr || FindPeerById(peer->GetPeerId()) != nullptr) return false;
  m_peers.push_back(peer);
  return true;
}

bool CRXDownloadPeerQueue::RemovePeer(CRXDownloadPeer* peer) {
  // Removing a peer that is not queued changes nothing.
  m_peers.remove(peer);
  return true;
}

bool CRXDownloadPeerQueue::RemovePeerById(unsigned int peerId) {
  if (CRXDownloadPeer* peer = FindPeerById(peerId)) RemovePeer(peer);
  return true;
}

CRXDownloadPeer* CRXDownloadPeerQueue::FindPeerById(unsigned int peerId) const {
  for (CRXDownloadPeer* peer : m_peers)
    if (peer->GetPeerId() == peerId) return peer;
  return nullptr;
}

// Compares addresses without touching the peer, so it may be asked about one already destroyed.
bool CRXDownloadPeerQueue::Contains(const CRXDownloadPeer* peer) const {
  return std::find(m_peers.begin(), m_peers.end(), peer) != m_peers.end();
}

// A handler may remove or destroy peers, which would break a loop over the list itself. If the
// first peer's handler destroys the second, the copy still holds its address, but Contains skips
// it.
template <class Call>
void CRXDownloadPeerQueue::ForEachQueued(Call call) {
  const std::vector<CRXDownloadPeer*> snapshot(m_peers.begin(), m_peers.end());
  for (CRXDownloadPeer* peer : snapshot)
    if (Contains(peer)) call(*peer);
}

void CRXDownloadPeerQueue::CheckRxPeerTimeout() {
  ForEachQueued([](CRXDownloadPeer& peer) { peer.CheckTimeout(); });
}

void CRXDownloadPeerQueue::OnDAEvent(unsigned long id, unsigned int a, long, const ProtoValue&) {
  switch (id) {
    case DAEVT_UDP_PEER_CONNECT:
      if (CRXDownloadPeer* peer = FindPeerById(a))
        peer->OnPeerConnect();
      else
        VDD_LOG(LOG_ERROR, L"DAEVT_UDP_PEER_CONNECT 找不到对应的peer id:%d", a);
      break;
    case DAEVT_UDP_PEER_CLOSED:
      if (CRXDownloadPeer* peer = FindPeerById(a)) {
        VDD_LOG(LOG_ERROR, L"下载peer已断开 id:%d", a);
        peer->OnPeerDisconnect();
      }
      break;
    case DAEVT_PS_DISCONNECTED:
      // The P2P side is down: every conversation is over.
      ForEachQueued([](CRXDownloadPeer& peer) { peer.OnPeerDisconnect(); });
      break;
    default:
      break;
  }
}

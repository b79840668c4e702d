#pragma once

#include <list>
#include <string>

#include "DAEvents.h"
#include "Peer/RXDownloadPeer.h"
#include "platform/lumen/Singleton.h"
#include "platform/win/Export.h"

class CRXUploadPeer;

// One upload peer per client that asked this one for a range. Unlike the
// download queue this one owns its peers: every way out of the list deletes
// the peer. A peer is made by the first StartUploadFile for its client and
// stays, idle between ranges, until its connection closes (event 15), the
// host removes it, or the controller shuts down (RemoveAllPeers).
class VDD_API CRXUploadPeerQueue final : public CSingleton<CRXUploadPeerQueue>, public DAEventListener {
  friend class CSingleton<CRXUploadPeerQueue>;

 public:
  CRXUploadPeerQueue(const CRXUploadPeerQueue&) = delete;
  CRXUploadPeerQueue& operator=(const CRXUploadPeerQueue&) = delete;

  // May this client be served now? Not while its own upload runs; otherwise
  // while the queue holds at most the controller's max uploads peers (idle
  // ones and the client's own included), so with max 2 a third client is
  // still admitted and a fourth is not.
  bool CanPeerUpload(unsigned int peerId);
  // Finds or makes the client's peer and sends the range. False when its
  // upload is running already or the file cannot be opened.
  bool StartUploadFile(unsigned int peerId, const std::wstring& fullName, const Requested_Block_Struct& block);
  // RemovePeer of the client's peer; false when it has none.
  bool CancelUploadFile(unsigned int peerId);

  // False for null or when a peer with the same peer id is queued.
  bool AddPeer(CRXUploadPeer* peer);
  // Takes every entry equal to `peer` out of the list and deletes the peer,
  // also when it was not queued; true.
  bool RemovePeer(CRXUploadPeer* peer);
  // Deletes the first peer with this id; true in every case.
  bool RemovePeerById(unsigned int peerId);
  CRXUploadPeer* FindPeerById(unsigned int peerId) const;
  bool RemoveAllPeers();
  // Deletes every peer serving exactly this path (case-sensitive); true.
  bool RemoveAllPeersByFullName(const std::wstring& fullName);
  size_t Size() const { return m_peers.size(); }

  // 14 DAEVT_UDP_PEER_ACCEPTED is logged; 15 DAEVT_UDP_PEER_CLOSED cancels
  // the client's upload peer. Other ids are ignored.
  void OnDAEvent(unsigned long id, unsigned int a, long b, const ProtoValue& value) override;

 private:
  CRXUploadPeerQueue() = default;
  ~CRXUploadPeerQueue();

  std::list<CRXUploadPeer*> m_peers;
};

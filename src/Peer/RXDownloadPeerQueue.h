#pragma once

#include <list>

#include "DAEvents.h"
#include "platform/lumen/Singleton.h"
#include "platform/win/Export.h"

class CRXDownloadPeer;

// The register of the P2P download peers that work or wait for their
// connection, so that a peer id leads to its peer: the controller's P2P
// handlers look up the addressee of every reply and piece here, the queue
// turns connection events into the peer's OnPeerConnect/OnPeerDisconnect,
// and the controller's timer runs every peer's watchdog through it.
//
// The host owns the peers; a peer enters with its DownloadPartFile and
// leaves with its CancelPartFile. The list keeps the order of addition,
// never holds null, a peer twice, or two peers with one peer id.
//
// A peer called from here may cancel (leave the list) or be destroyed by the
// host while it handles the event it posts; both passes over the list run on
// a copy and skip peers that left meanwhile.
class VDD_API CRXDownloadPeerQueue final : public CSingleton<CRXDownloadPeerQueue>, public DAEventListener {
  friend class CSingleton<CRXDownloadPeerQueue>;

 public:
  CRXDownloadPeerQueue(const CRXDownloadPeerQueue&) = default;
  CRXDownloadPeerQueue& operator=(const CRXDownloadPeerQueue&) = default;

  // False for null or when a peer with the same peer id is queued.
  bool AddPeer(CRXDownloadPeer* peer);
  // Removes every entry equal to the pointer; true whether or not it was queued.
  bool RemovePeer(CRXDownloadPeer* peer);
  // Removes the first peer with this id; true in every case.
  bool RemovePeerById(unsigned int peerId);
  // The first peer with this id in list order, or null.
  CRXDownloadPeer* FindPeerById(unsigned int peerId) const;
  bool Contains(const CRXDownloadPeer* peer) const;
  size_t Size() const { return m_peers.size(); }

  // Every queued peer's CheckTimeout, first to last.
  void CheckRxPeerTimeout();

  // 13 DAEVT_UDP_PEER_CONNECT, 15 DAEVT_UDP_PEER_CLOSED for peer id a, and
  // 16 DAEVT_PS_DISCONNECTED for every peer; other ids are ignored.
  void OnDAEvent(unsigned long id, unsigned int a, long b, const ProtoValue& value) override;

 private:
  CRXDownloadPeerQueue() = default;
  ~CRXDownloadPeerQueue() = default;

  // Calls `call` on each peer of a copy of the list that is still queued
  // when its turn comes.
  template <class Call>
  void ForEachQueued(Call call);

  std::list<CRXDownloadPeer*> m_peers;
};

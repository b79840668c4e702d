#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "Protocol/P2PMessages.h"
#include "UdpSocketManagerEvents.h"
#include "platform/lumen/Singleton.h"

class host_wrap;

// What the P2P session needs from the controller above it. The controller (a
// higher layer) implements it and installs itself with
// CRXPeerSession::SetHandler, so this layer never includes the controller.
// Every call comes on the UI thread.
class IRXPeerSessionHandler {
 public:
  // The three connection notifications the host and the peer queues hear.
  enum class PeerEvent {
    kConnect,   // an outgoing uTP connection to the peer exists; data may be queued at once
    kAccepted,  // the peer connected to us
    kClosed,    // the connection is gone, the punch failed, or the peer was dropped
  };
  virtual void OnPeerEvent(PeerEvent event, unsigned int peerId) = 0;

  // The rendezvous login came up / was lost or refused.
  virtual void PS2C_UDP_Connect() = 0;
  virtual void PS2C_UDP_LostConnect() = 0;
  // NAT detection finished with this type (1 failed, 2 symmetric, 3 cone, 4 dynamic).
  virtual void OnNatType(int natType) = 0;

  // One decoded packet from a peer. A message that did not read completely
  // still arrives, with the fields it did not reach at their defaults.
  virtual void P2L_P2PHello(P2L_P2P_Recv_Hello* message, unsigned int peerId) = 0;
  virtual void P2L_P2PHelloReply(P2L_P2P_Recv_HelloReply* message, unsigned int peerId) = 0;
  virtual void P2L_P2PRequestFile(P2L_P2P_Recv_RequestFile* message, unsigned int peerId) = 0;
  virtual void P2L_P2PRequestFileReply(P2L_P2P_Recv_RequestFileReply* message, unsigned int peerId) = 0;
  virtual void P2L_P2PSendPartFile(P2L_P2P_Recv_SendPartFile* message, unsigned int peerId) = 0;
  virtual void P2L_P2PSendPartFileReply(P2L_P2P_Recv_SendPartFileReply* message, unsigned int peerId) = 0;
  virtual void P2L_P2PCancelPartFile(P2L_P2P_Recv_CancelPartFile* message, unsigned int peerId) = 0;

 protected:
  ~IRXPeerSessionHandler() = default;
};

// The UI thread's face of the UDP side: it owns the network worker
// (host_wrap), starts and ends peer connections, encodes and queues P2P
// messages, and turns every worker event into a call of the handler. Peers
// are not tracked here: the connection table is the worker's.
//
//   no worker --Init--> worker running --StopWorker--> no worker --Init--> ...
class CRXPeerSession : public CSingleton<CRXPeerSession> {
  friend class CSingleton<CRXPeerSession>;

 public:
  void SetHandler(IRXPeerSessionHandler* handler) { m_pHandler = handler; }

  // Starts the worker for `ownPeerId` unless one runs already (then nothing
  // changes, the own id included).
  void Init(unsigned int ownPeerId);
  // Stops the worker (closing its connections quietly) and deletes it. The
  // next Init starts a new one. Nothing happens without a worker.
  void StopWorker();
  // The worker, null when there is none; for the controller's settings and bind.
  host_wrap* worker() const { return m_pWorker.get(); }
  unsigned int ownPeerId() const { return m_uOwnPeerId; }

  // Starts punching towards a peer; false without a worker or when the worker
  // refuses (rendezvous login down, peer already connected or being connected).
  bool AddPeer(unsigned int peerId, const std::string& address, const std::string& port);
  // Forgets the attempt or closes the connection, without a later kClosed.
  bool RemovePeer(unsigned int peerId);
  // Sends deliver pings to a peer that asked (through the peer server) to be reached.
  bool AddDeliverPeer(unsigned int peerId, const std::string& address, const std::string& port);

  // Encodes `message` and queues it on the peer's connection. -1 without a
  // worker; otherwise 0, also when the peer has no connection (the message
  // is dropped there: the transfer peers rely on their own time-outs).
  int SendPacket(L2R_Base& message, unsigned int peerId);

  // The worker's event callback, run on the UI thread.
  static void OnWorkerEvent(unsigned value, eEventType type, utp_callback_data_ref payload);

  // Decodes one packet body (command first) from `peerId` and hands it to the
  // handler. A command outside the P2P set, or a packet that does not read,
  // drops the peer (RemovePeer, then kClosed) and returns false.
  bool DispatchPacket(const uint8_t* data, size_t length, unsigned int peerId);

 private:
  CRXPeerSession();
  ~CRXPeerSession();

  // Decodes a message of type `Message`, calls `handle`, and reports whether it read.
  template <class Message, class Handle>
  bool Decode(R2L_HEADER& header, unsigned int peerId, Handle handle);
  // The drop-the-peer rule for a bad packet.
  void DropPeer(unsigned int peerId);

  unsigned int m_uOwnPeerId = 0;
  std::unique_ptr<host_wrap> m_pWorker;
  IRXPeerSessionHandler* m_pHandler = nullptr;
};

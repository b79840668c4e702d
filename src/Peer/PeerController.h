#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/lumen/ProtoValue.h"
#include "platform/win/Export.h"

// What the transfer peers need from the controller above them: open and drop
// the connection to another client, send the P2P messages the peers start,
// post DA events, and the limit on concurrent uploads. The controller (a
// higher layer) installs its implementation with SetPeerController, so this
// layer never includes the controller; tests install their own.
class VDD_API IPeerController {
 public:
  virtual bool AddPeer(unsigned int peerId, const std::wstring& address, int port, bool connectBack) = 0;
  // Drops the connection quietly (no DAEVT_UDP_PEER_CLOSED follows).
  virtual bool RemovePeer(unsigned int peerId) = 0;

  virtual bool L2P_P2PHello(const ProtoValue& value, unsigned int peerId) = 0;
  virtual bool L2P_P2PRequestFile(const ProtoValue& value, unsigned int peerId) = 0;
  virtual bool L2P_P2PSendPartFile(const uint8_t* data, size_t length, uint32_t crc, uint64_t offset, bool last,
                                   unsigned int peerId) = 0;

  virtual void DAEventProcess(unsigned int id, unsigned int a, long b, const ProtoValue& value) = 0;

  // The most upload peers CRXUploadPeerQueue::CanPeerUpload still admits.
  virtual int GetMaxUploads() = 0;

 protected:
  ~IPeerController() = default;
};

// Installs the controller (null puts the stand-in back). Until one is
// installed the peers talk to a stand-in that refuses connections, drops
// messages and events, and allows kDefaultMaxUploads uploads.
VDD_API void SetPeerController(IPeerController* controller);
VDD_API IPeerController& PeerController();

inline constexpr int kDefaultMaxUploads = 2;

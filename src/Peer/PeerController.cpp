#include "Peer/PeerController.h"

namespace {

// Stands in while no controller is installed: nothing leaves the process.
class DetachedController final : public IPeerController {
 public:
  bool AddPeer(unsigned int, const std::wstring&, int, bool) override { return false; }
  bool RemovePeer(unsigned int) override { return false; }
  bool L2P_P2PHello(const ProtoValue&, unsigned int) override { return true; }
  bool L2P_P2PRequestFile(const ProtoValue&, unsigned int) override { return true; }
  bool L2P_P2PSendPartFile(const uint8_t*, size_t, uint32_t, uint64_t, bool, unsigned int) override { return true; }
  void DAEventProcess(unsigned int, unsigned int, long, const ProtoValue&) override {}
  int GetMaxUploads() override { return kDefaultMaxUploads; }
};

DetachedController g_detached;
// Not owned: whoever installs a controller must keep it alive until another, or null, is
// installed.
IPeerController* g_controller = &g_detached;

}  // namespace

void SetPeerController(IPeerController* controller) {
  g_controller = controller ? controller : &g_detached;
}

IPeerController& PeerController() {
  return *g_controller;
}

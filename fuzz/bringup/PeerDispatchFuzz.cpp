// Hands arbitrary bytes to the P2P session's dispatch as a packet body from
// a peer (no worker: dropping the peer only logs). Properties:
//  - nothing crashes or reads past the block;
//  - a block is accepted exactly when its command is one of the P2P set and
//    the message read whole; otherwise the peer is reported closed, once;
//  - a decodable command reaches exactly one handler, with the sender's id.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "Protocol/RXPeerSession.h"

namespace {

constexpr unsigned kPeer = 0x1234;

class CountingHandler final : public IRXPeerSessionHandler {
 public:
  void OnPeerEvent(PeerEvent event, unsigned int peerId) override {
    if (event != PeerEvent::kClosed || peerId != kPeer) std::abort();
    ++closed;
  }
  void PS2C_UDP_Connect() override { std::abort(); }
  void PS2C_UDP_LostConnect() override { std::abort(); }
  void OnNatType(int) override { std::abort(); }
  void P2L_P2PHello(P2L_P2P_Recv_Hello*, unsigned int id) override { Handled(id); }
  void P2L_P2PHelloReply(P2L_P2P_Recv_HelloReply*, unsigned int id) override { Handled(id); }
  void P2L_P2PRequestFile(P2L_P2P_Recv_RequestFile*, unsigned int id) override { Handled(id); }
  void P2L_P2PRequestFileReply(P2L_P2P_Recv_RequestFileReply*, unsigned int id) override { Handled(id); }
  void P2L_P2PSendPartFile(P2L_P2P_Recv_SendPartFile* m, unsigned int id) override {
    // Touch every byte the message kept.
    for (const char c : m->strPartData) sum += static_cast<unsigned char>(c);
    Handled(id);
  }
  void P2L_P2PSendPartFileReply(P2L_P2P_Recv_SendPartFileReply*, unsigned int id) override { Handled(id); }
  void P2L_P2PCancelPartFile(P2L_P2P_Recv_CancelPartFile*, unsigned int id) override { Handled(id); }

  int handled = 0;
  int closed = 0;
  unsigned sum = 0;

 private:
  void Handled(unsigned id) {
    if (id != kPeer) std::abort();
    ++handled;
  }
};

bool Decodable(uint16_t command) {
  return command >= ProtocolCommand::P2PHello && command <= ProtocolCommand::P2PCancelPartFile &&
         command != ProtocolCommand::P2PIgnored && command != 0x0404;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CountingHandler handler;
  CRXPeerSession& session = CRXPeerSession::Instance();
  session.SetHandler(&handler);
  const bool accepted = session.DispatchPacket(data, size, kPeer);
  session.SetHandler(nullptr);

  const uint16_t command = size >= 2 ? static_cast<uint16_t>(data[0] << 8 | data[1]) : 0;
  if (handler.handled != (Decodable(command) ? 1 : 0)) std::abort();
  if (handler.closed != (accepted ? 0 : 1)) std::abort();
  const bool quiet = command == ProtocolCommand::P2PAlive || command == ProtocolCommand::P2PIgnored;
  if ((quiet || Decodable(command)) != (accepted || handler.handled == 1)) std::abort();
  return 0;
}

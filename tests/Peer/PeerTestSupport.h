/*
 * Gives the peer tests a controller that sends nothing: what a peer asks for is copied into a list
 * for that kind of call and answered at once with a fixed result. The lists keep call order, so a
 * test can follow a conversation by index. An event takes one more step: once stored, it is handed
 * to onEvent, where a test may cancel or destroy the very peer that is still inside the call.
 * Tests set addPeerResult, maxUploads and onEvent beforehand and read the lists or Codes()
 * afterwards.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Peer/PeerController.h"
#include "platform/lumen/ProtoValue.h"

namespace peer_test {

// Stands in for the controller while it lives: records what the peers ask
// of it and lets a test play the host inside a DA event.
class FakeController final : public IPeerController {
 public:
  struct Connect {
    unsigned int peerId;
    std::wstring address;
    int port;
    bool connectBack;
  };
  struct Message {
    unsigned int peerId;
    ProtoValue value;
  };
  struct Piece {
    unsigned int peerId;
    uint64_t offset;
    std::string data;
    uint32_t crc;
    bool last;
  };
  struct Event {
    unsigned int id;
    unsigned int a;
    long b;
    ProtoValue value;
  };

  FakeController() { SetPeerController(this); }
  ~FakeController() { SetPeerController(nullptr); }
  // The registered pointer is the address of this object, and the destructor of a copy would
  // unregister the original.
  FakeController(const FakeController&) = delete;
  FakeController& operator=(const FakeController&) = delete;

  bool AddPeer(unsigned int peerId, const std::wstring& address, int port, bool connectBack) override {
    // The attempt is recorded even when addPeerResult makes it fail.
    connects.push_back({peerId, address, port, connectBack});
    return addPeerResult;
  }
  bool RemovePeer(unsigned int peerId) override {
    removed.push_back(peerId);
    return true;
  }
  bool L2P_P2PHello(const ProtoValue& value, unsigned int peerId) override {
    hellos.push_back({peerId, value});
    return true;
  }
  bool L2P_P2PRequestFile(const ProtoValue& value, unsigned int peerId) override {
    requests.push_back({peerId, value});
    return true;
  }
  bool L2P_P2PSendPartFile(const uint8_t* data, size_t length, uint32_t crc, uint64_t offset, bool last,
                           unsigned int peerId) override {
    // The bytes are copied with an explicit length, so a piece may contain zero bytes and can be
    // checked after the sender's buffer is gone.
    pieces.push_back({peerId, offset, std::string(reinterpret_cast<const char*>(data), length), crc, last});
    return true;
  }
  void DAEventProcess(unsigned int id, unsigned int a, long b, const ProtoValue& value) override {
    // Stored before the callback runs, so the reaction already finds the event in the list. The
    // reference it gets points into the vector and holds only until another event is recorded.
    events.push_back({id, a, b, value});
    if (onEvent) onEvent(events.back());
  }
  int GetMaxUploads() override { return maxUploads; }

  // The (a, b) of every event with this id, in order.
  std::vector<std::pair<unsigned int, long>> Codes(unsigned int id) const {
    std::vector<std::pair<unsigned int, long>> codes;
    for (const Event& e : events)
      if (e.id == id) codes.emplace_back(e.a, e.b);
    return codes;
  }

  bool addPeerResult = true;
  int maxUploads = kDefaultMaxUploads;
  std::function<void(const Event&)> onEvent;  // the host's reaction

  std::vector<Connect> connects;
  std::vector<unsigned int> removed;
  std::vector<Message> hellos;
  std::vector<Message> requests;
  std::vector<Piece> pieces;
  std::vector<Event> events;
};

}  // namespace peer_test

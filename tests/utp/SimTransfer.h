/*
 * Pairs two stream peers so that the bytes one side sends are the bytes the other expects, and
 * drives the simulation until a condition holds. Connect and Run both begin with Start, so a test
 * calls one of them; Finish carries on after Connect.
 */
#pragma once

// Two endpoints on a simulated network with one StreamPeer each: endpoint 0
// connects to endpoint 1, which accepts.

#include "SimNetwork.h"
#include "StreamPeer.h"

namespace utp_sim {

constexpr uint32_t kCallerId = 0x0000'1000;
constexpr uint32_t kAcceptorId = 0x0BAD'F00C;

struct Transfer {
  Transfer(uint64_t seed, uint64_t a_to_b, uint64_t b_to_a)
      : net(seed), a(1, a_to_b, 2, b_to_a), b(2, b_to_a, 1, a_to_b) {
    net.AddEndpoint(nullptr, nullptr);
    // Start dials index 1, so the endpoint with the incoming callback has to be added second.
    net.AddEndpoint(&Transfer::OnIncoming, this);
  }
  static void OnIncoming(void* self, UTPSocket* socket) {
    auto* t = static_cast<Transfer*>(self);
    ++t->accepted;
    t->b.AttachAccepted(socket);
  }
  void Start() {
    const sockaddr_in to = net.Address(1);
    UTPSocket* s =
        UTP_Create(net.Context(0), kCallerId ^ kAcceptorId, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
    a.Attach(s);
    UTP_Connect(s);
  }
  bool Connect() {
    Start();
    return net.RunUntil([&] { return a.connected && b.connected; }, 1000);
  }
  bool Finish(uint64_t max_ms) { return net.RunUntil([&] { return a.Finished() && b.Finished(); }, max_ms); }
  bool Run(uint64_t max_ms) {
    Start();
    return Finish(max_ms);
  }

  SimNetwork net;
  StreamPeer a;
  StreamPeer b;
  int accepted = 0;
};

}  // namespace utp_sim

// Feeds arbitrary datagrams to UTP_IsIncomingUTP: to a context with no
// connection, and to one with live connections (an accepted one, whose
// receive id is kSeed + 1, and an outgoing one, receive id kSeed), from the
// peer's address. Whatever the context answers is delivered to the real
// peer context and back, so state reached by the junk keeps being exercised.
//
// Input: [mode][then records of [length u8][delay u8][datagram bytes]].
// mode bit 0: connect the peer to the target first; bit 1: also connect the
// target to the peer. delay: test-clock milliseconds * 16 before the datagram.

#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/win/Clock.h"
#include "utp/utp.h"

namespace {

constexpr uint32_t kSeed = 0x2468ACE0;
using Queue = std::vector<std::vector<uint8_t>>;

void Collect(void* userdata, const uint8_t* bytes, size_t count, const sockaddr*, socklen_t) {
  auto* q = static_cast<Queue*>(userdata);
  if (q->size() < 4096) q->emplace_back(bytes, bytes + count);
}

uint32_t FixedRandom(void*) { return 0x12345678; }

const UTPFunctionTable kSink = {
    [](void*, const uint8_t*, size_t) {},
    [](void*, uint8_t* bytes, size_t count) {
      for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(i);
    },
    [](void*) -> size_t { return 0; },
    [](void* self, int state) {
      auto** s = static_cast<UTPSocket**>(self);
      if (state == UTP_STATE_EOF && *s) UTP_Close(*s);
      if (state == UTP_STATE_DESTROY) *s = nullptr;
    },
    [](void* self, int) {
      auto** s = static_cast<UTPSocket**>(self);
      if (*s) UTP_Close(*s);
    },
    nullptr,
};

struct Pair {
  Queue to_target, to_peer;
  sockaddr_in target_addr{}, peer_addr{};
  UTPContext* target = UTP_CreateContext(&Collect, &to_peer);
  UTPContext* peer = UTP_CreateContext(&Collect, &to_target);
  std::vector<UTPSocket*> sockets = std::vector<UTPSocket*>(16, nullptr);
  size_t used = 0;

  Pair() {
    target_addr.sin_family = peer_addr.sin_family = AF_INET;
    target_addr.sin_addr.s_addr = htonl(0x7F000001);
    peer_addr.sin_addr.s_addr = htonl(0x7F000002);
    target_addr.sin_port = htons(1000);
    peer_addr.sin_port = htons(2000);
    UTP_SetRandomSource(target, &FixedRandom, nullptr);
    UTP_SetRandomSource(peer, &FixedRandom, nullptr);
  }
  ~Pair() {
    UTP_DestroyContext(target);
    UTP_DestroyContext(peer);
  }

  UTPSocket** Slot() { return used < sockets.size() ? &sockets[used++] : nullptr; }

  static void Accept(void* self, UTPSocket* s) {
    auto* p = static_cast<Pair*>(self);
    UTPSocket** slot = p->Slot();
    if (!slot) return UTP_Close(s);
    *slot = s;
    UTP_SetCallbacks(s, &kSink, slot);
    UTP_Write(s, 5000);
  }

  void Connect(UTPContext* from, const sockaddr_in& to) {
    UTPSocket** slot = Slot();
    UTPSocket* s = UTP_Create(from, kSeed, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
    if (!slot || !s) return;
    *slot = s;
    UTP_SetCallbacks(s, &kSink, slot);
    UTP_Connect(s);
  }

  void Exchange(int rounds) {
    for (int i = 0; i < rounds && (!to_target.empty() || !to_peer.empty()); ++i) {
      Queue a;
      a.swap(to_target);
      for (auto& d : a) Deliver(target, d, peer_addr);
      Queue b;
      b.swap(to_peer);
      for (auto& d : b) Deliver(peer, d, target_addr);
    }
  }

  void Deliver(UTPContext* ctx, const std::vector<uint8_t>& d, const sockaddr_in& from) {
    UTP_IsIncomingUTP(ctx, &Pair::Accept, this, d.data(), d.size(), reinterpret_cast<const sockaddr*>(&from),
                      sizeof(from));
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  TestClock::Freeze(1'000'000'000);
  {
    Pair pair;
    const uint8_t mode = data[0];
    if (mode & 1) pair.Connect(pair.peer, pair.target_addr);
    if (mode & 2) pair.Connect(pair.target, pair.peer_addr);
    pair.Exchange(8);
    size_t pos = 1;
    while (pos + 2 <= size) {
      const size_t length = data[pos];
      const uint8_t delay = data[pos + 1];
      pos += 2;
      const size_t n = length <= size - pos ? length : size - pos;
      if (delay) {
        TestClock::Advance(uint64_t{delay} * 16'000);
        UTP_CheckTimeouts(pair.target);
        UTP_CheckTimeouts(pair.peer);
      }
      std::vector<uint8_t> datagram(data + pos, data + pos + n);
      pair.Deliver(pair.target, datagram, pair.peer_addr);
      UTP_IssueDeferredAcks(pair.target);
      pos += n;
      pair.Exchange(2);
    }
    TestClock::Advance(120'000'000);
    UTP_CheckTimeouts(pair.target);
    UTP_CheckTimeouts(pair.peer);
  }
  TestClock::Release();
  return 0;
}

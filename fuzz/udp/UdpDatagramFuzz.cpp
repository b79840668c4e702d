// Drives two UDP managers with arbitrary datagrams and calls: the classifier,
// the server control dispatch (datagrams from the rendezvous and NAT-check
// servers' addresses), the peer control dispatch and the uTP glue (from a
// peer's address). Manager A is the target; manager B is a real peer whose
// datagrams are relayed to A (and A's back to B), optionally corrupted, so
// that connections reach every state while junk arrives.
//
// Input: records of [op][operands]:
//   0 [n][n bytes]  datagram to A from the rendezvous server
//   1 [n][n bytes]  datagram to A from the NAT-check server
//   2 [n][n bytes]  datagram to A from B's address
//   3 [t]           clock += t * 16 ms, then both managers' timers
//   4 [p]           A.add_connect_out(peer p)       5 [p]  A.add_deliver_peer(peer p)
//   6 [p]           A.remove_connect_out(peer p)    7 [n][n bytes]  send_data both ways
//   8               B.connect_peer(A)               9 [f]  relay; f odd flips a byte of each
// Peer p is 2000 when p is 0, else p * 2.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "UdpSocketManager.h"
#include "UdpTestSupport.h"
#include "platform/win/Clock.h"
#include "platform/win/MessageLoop.h"

namespace {

constexpr uint32_t kIdA = 1000;
constexpr uint32_t kIdB = 2000;

void IgnoreEvent(unsigned, eEventType, utp_callback_data_ref) {}

struct Reader {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  bool more() const { return at < size; }
  uint8_t byte() { return at < size ? data[at++] : 0; }
  std::vector<uint8_t> bytes() {
    const size_t n = std::min<size_t>(byte(), size - at);
    std::vector<uint8_t> out(data + at, data + at + n);
    at += n;
    return out;
  }
};

struct Harness {
  PlainUdpSocket server, nat, tap_a, tap_b;  // A sends B's traffic to tap_b, B sends A's to tap_a
  UDPSocketManager a{kIdA};
  UDPSocketManager b{kIdB};

  Harness() {
    a.set_event_callback(&IgnoreEvent);
    b.set_event_callback(&IgnoreEvent);
    a.set_nat_server("127.0.0.1", nat.port());
    a.bind_address("127.0.0.1", 0, "127.0.0.1", server.port());
    b.bind_address("127.0.0.1", 0, "127.0.0.1", server.port());
  }

  static void Deliver(UDPSocketManager& to, uint16_t from_port, const std::vector<uint8_t>& bytes) {
    const boost::asio::ip::udp::endpoint source(boost::asio::ip::address_v4::loopback(), from_port);
    to.on_datagram(bytes.data(), bytes.size(), source);
  }

  void Relay(bool corrupt, uint8_t salt) {
    for (auto& datagram : tap_b.Drain()) {
      if (corrupt && !datagram.bytes.empty()) datagram.bytes[salt % datagram.bytes.size()] ^= 0x5A;
      Deliver(b, tap_a.port(), datagram.bytes);
    }
    for (auto& datagram : tap_a.Drain()) {
      if (corrupt && !datagram.bytes.empty()) datagram.bytes[salt % datagram.bytes.size()] ^= 0xA5;
      Deliver(a, tap_b.port(), datagram.bytes);
    }
  }
};

uint32_t PeerId(uint8_t p) { return p == 0 ? kIdB : uint32_t{p} * 2; }

std::unique_ptr<uint8_t[]> Block(const std::vector<uint8_t>& bytes) {
  auto block = std::make_unique<uint8_t[]>(bytes.size());
  std::copy(bytes.begin(), bytes.end(), block.get());
  return block;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static MessageLoop& ui = MessageLoop::ForCurrentThread();
  TestClock::Freeze(uint64_t{1'000'000'000});
  {
    Harness h;
    Reader in{data, size};
    int steps = 0;
    while (in.more() && ++steps < 256) {
      switch (in.byte() % 10) {
        case 0: Harness::Deliver(h.a, h.server.port(), in.bytes()); break;
        case 1: Harness::Deliver(h.a, h.nat.port(), in.bytes()); break;
        case 2: Harness::Deliver(h.a, h.tap_b.port(), in.bytes()); break;
        case 3:
          TestClock::AdvanceMs(uint32_t{in.byte()} * 16);
          h.a.on_utp_timer();
          h.b.on_utp_timer();
          h.a.on_upload_timer();
          h.b.on_upload_timer();
          break;
        case 4: h.a.add_connect_out(PeerId(in.byte()), "127.0.0.1", h.tap_b.port()); break;
        case 5: h.a.add_deliver_peer(PeerId(in.byte()), "127.0.0.1", h.tap_b.port()); break;
        case 6: h.a.remove_connect_out(PeerId(in.byte())); break;
        case 7: {
          const std::vector<uint8_t> bytes = in.bytes();
          h.a.send_data(kIdB, Block(bytes), static_cast<uint32_t>(bytes.size()));
          h.b.send_data(kIdA, Block(bytes), static_cast<uint32_t>(bytes.size()));
          break;
        }
        case 8: h.b.connect_peer(kIdA, "127.0.0.1", h.tap_a.port()); break;
        default: {
          const uint8_t flag = in.byte();
          h.Relay(flag & 1, flag);
          break;
        }
      }
    }
  }
  // Run and release the events the managers posted.
  ui.Context().restart();
  ui.Context().poll();
  return 0;
}

// Throughput of the uTP layer over real UDP on 127.0.0.1 (two threads, one
// socket each) and the memory a connection holds. Prints "figure:" lines.
// Every connection has SO_SNDBUF 30000, as the UDP manager sets it.
//
//   utp_loopback_1conn            one connection, 256 MiB, 1400-byte datagrams; batched
//                                 system calls with segmentation offload (median of 3)
//   utp_loopback_1conn_unbatched  the same with one system call per datagram
//   utp_loopback_50conn           50 connections at once, 256 MiB in all (aggregate)
//   utp_loopback_1conn_8k_packets one connection with 8192-byte datagrams (not for the internet)
//   utp_inmemory_1conn            the core alone, both ends in one thread, no sockets
//   utp_memory_per_conn_busy      peak heap per socket during the 50-connection transfer
//   utp_memory_per_conn_idle      heap per connected idle socket

#include <malloc.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "UdpLoopback.h"
#include "platform/win/Clock.h"
#include "utp/utp.h"

namespace {

// Bytes held through operator new in the whole program. Atomic, because sender and receiver
// threads allocate at the same time; direct calls to malloc are not counted.
std::atomic<int64_t> g_heap{0};

}  // namespace

void* operator new(size_t size) {
  // Asks for at least one byte, because malloc(0) may return null, which would be taken for a
  // failure.
  void* p = std::malloc(size ? size : 1);
  if (!p) throw std::bad_alloc();
  // Counts the usable size and not the requested one, because delete can read the same number back
  // from the pointer. What is added here is exactly what is subtracted there.
  g_heap.fetch_add(static_cast<int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
  return p;
}
// The array and sized forms forward to the two plain ones, so each allocation and each release is
// counted once.
void* operator new[](size_t size) { return operator new(size); }
void operator delete(void* p) noexcept {
  if (!p) return;
  // Read before free, since the block may not be inspected afterwards.
  g_heap.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
  std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, size_t) noexcept { operator delete(p); }
void operator delete[](void* p, size_t) noexcept { operator delete(p); }

namespace {

using utp_sim::UdpLoopback;

constexpr uint64_t kMiB = 1024 * 1024;
constexpr int kSystemSendBuffer = 30000;  // what the UDP manager sets on every connection

// A sender of `total` bytes (copied from a fixed block) and a counting receiver.
struct BenchPeer {
  // Null before Attach and again once the library has reported the socket destroyed.
  UTPSocket* socket = nullptr;
  uint64_t total = 0;
  // Bytes the library has fetched through OnWrite so far; it also sets the place in the block
  // where the next copy starts.
  uint64_t taken = 0;
  uint64_t received = 0;
  // Set before each UTP_Close, so that a socket is closed only once whichever callback comes
  // first.
  bool closed = false;
  bool destroyed = false;
  int error = 0;

  static const UTPFunctionTable kFunctions;
  static uint8_t block[65536];

  void Attach(UTPSocket* s) {
    socket = s;
    // The library keeps this pointer for its callbacks, so a peer must stay at the same address as
    // long as its socket lives.
    UTP_SetCallbacks(s, &kFunctions, this);
    UTP_SetSockopt(s, SO_SNDBUF, kSystemSendBuffer);
  }
  void Pump() {
    if (!socket || closed) return;
    // Offers all that is left; the library fetches what it can take through OnWrite, which raises
    // taken. If it could not take everything, the next writable state calls Pump again.
    if (taken < total && !UTP_Write(socket, static_cast<size_t>(total - taken))) return;
    // A receiving peer has a total of 0, and the second test keeps it from closing as soon as it
    // is connected.
    if (taken == total && total > 0) {
      closed = true;
      UTP_Close(socket);
    }
  }
  static void OnRead(void* self, const uint8_t*, size_t count) { static_cast<BenchPeer*>(self)->received += count; }
  static void OnWrite(void* self, uint8_t* bytes, size_t count) {
    auto* p = static_cast<BenchPeer*>(self);
    for (size_t done = 0; done < count;) {
      // The block is read as a ring. With 65000 bytes taken and 1400 wanted, the first pass copies
      // 536 bytes from offset 65000 and the second 864 from offset 0.
      const size_t offset = (p->taken + done) % sizeof(block);
      const size_t n = std::min(count - done, sizeof(block) - offset);
      std::memcpy(bytes + done, block + offset, n);
      done += n;
    }
    p->taken += count;
  }
  // Reports an empty read buffer, as OnRead uses the data up at once, so the advertised window
  // does not shrink.
  static size_t GetRbSize(void*) { return 0; }
  static void OnState(void* self, int state) {
    auto* p = static_cast<BenchPeer*>(self);
    if (state == UTP_STATE_CONNECT || state == UTP_STATE_WRITABLE) p->Pump();
    // The far end has finished, so this end closes too; the receiver's socket is destroyed only
    // after that.
    if (state == UTP_STATE_EOF && !p->closed) {
      p->closed = true;
      UTP_Close(p->socket);
    }
    if (state == UTP_STATE_DESTROY) {
      p->destroyed = true;
      // The socket is no longer valid after this state, so the pointer is dropped and Pump does
      // nothing from here on.
      p->socket = nullptr;
    }
  }
  static void OnError(void* self, int code) {
    auto* p = static_cast<BenchPeer*>(self);
    p->error = code;
    if (!p->closed) {
      p->closed = true;
      // Closing after an error lets the socket get to its destroyed state, which is what the
      // transfer loops wait for.
      UTP_Close(p->socket);
    }
  }
};
const UTPFunctionTable BenchPeer::kFunctions = {&OnRead, &OnWrite, &GetRbSize, &OnState, &OnError, nullptr};
uint8_t BenchPeer::block[65536];

struct Receivers {
  // A deque, because adding at the end leaves existing elements in place and the library holds
  // pointers to them.
  std::deque<BenchPeer> peers;
  static void OnIncoming(void* self, UTPSocket* s) {
    auto& r = *static_cast<Receivers*>(self);
    r.peers.emplace_back().Attach(s);
  }
};

// With UTP_PIN=<cpu>, the sender runs on that CPU and the receiver on the next.
void Pin(int which) {
  const char* base = std::getenv("UTP_PIN");
  // Without the variable, placement is left to the system.
  if (!base) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  // UTP_PIN=2 puts the sender, which passes 0, on CPU 2 and the receiver, which passes 1, on CPU
  // 3.
  CPU_SET(std::atoi(base) + which, &set);
  pthread_setaffinity_np(pthread_self(), sizeof(set), &set);
}

struct Result {
  double mb_per_s = 0;
  // Filled in by MedianOfThree only; a single transfer leaves it at 0.
  double best_mb_per_s = 0;
  int64_t peak_heap_per_conn = 0;
  bool ok = false;
};

Result RunTransfer(size_t connections, uint64_t total, bool batch, size_t packet_size = 1400) {
  UdpLoopback::Options options;
  options.batch = batch;
  options.packet_size = packet_size;
  if (const char* spin = std::getenv("UTP_SPIN_US")) options.spin_us = static_cast<uint32_t>(std::atoi(spin));
  if (std::getenv("UTP_ACK_2400")) options.ack_at_batch_end = false;
  if (const char* b = std::getenv("UTP_RECV_BATCH")) options.receive_batch = static_cast<size_t>(std::atoi(b));
  Receivers receivers;
  // Only the receiver gets a callback for incoming connections; the sender opens all of its own.
  UdpLoopback sender(nullptr, nullptr, options), receiver(&Receivers::OnIncoming, &receivers, options);
  if (!sender.ok() || !receiver.ok()) return {};
  // Taken after both loopback ends exist, so what they allocated when constructed is not charged
  // to the connections.
  const int64_t heap_before = g_heap.load();
  std::atomic<int64_t> peak{0};
  auto sample = [&] {
    const int64_t h = g_heap.load(std::memory_order_relaxed) - heap_before;
    // Load and store need not be one atomic step, because only the receiver's check takes samples.
    // The heap counter it reads covers both threads.
    if (h > peak.load(std::memory_order_relaxed)) peak.store(h, std::memory_order_relaxed);
  };
  auto receivers_done = [&] {
    sample();
    // Needed before the loop below, which would find nothing unfinished while no connection, or
    // only some, had arrived.
    if (receivers.peers.size() < connections) return false;
    for (const auto& p : receivers.peers)
      if (!p.destroyed) return false;
    return true;
  };
  std::atomic<bool> receiver_ok{false};
  const uint64_t start = GetMonotonicMicros();
  std::thread rt([&] {
    Pin(1);
    receiver_ok = receiver.Run(receivers_done, 120'000);
  });
  Pin(0);
  std::deque<BenchPeer> senders;
  const sockaddr_in to = receiver.address();
  for (size_t i = 0; i < connections; ++i) {
    BenchPeer& p = senders.emplace_back();
    // Whole bytes only: 256 MiB over 50 connections gives 5368709 each, 6 bytes short of the
    // total. The check at the end rounds in the same way.
    p.total = total / connections;
    // uTP uses two neighbouring connection ids, one for each direction, so the ids go up in steps
    // of two.
    UTPSocket* s = UTP_Create(sender.context(), static_cast<uint32_t>(0x10000 + 2 * i),
                              reinterpret_cast<const sockaddr*>(&to), sizeof(to));
    p.Attach(s);
    UTP_Connect(s);
  }
  const bool sender_ok = sender.Run(
      [&] {
        for (const auto& p : senders)
          if (!p.destroyed) return false;
        return true;
      },
      120'000);
  // The peers and their counts belong to the receiver thread until it has ended; they are read
  // only after this.
  rt.join();
  const double seconds = static_cast<double>(GetMonotonicMicros() - start) / 1e6;
  uint64_t received = 0;
  for (const auto& p : receivers.peers) received += p.received;
  Result r;
  r.ok = sender_ok && receiver_ok && received == total / connections * connections;
  r.mb_per_s = static_cast<double>(received) / 1e6 / seconds;
  // Both ends live in this process, so 50 connections share the peak among 100 sockets.
  r.peak_heap_per_conn = peak.load() / static_cast<int64_t>(2 * connections);
  if (!r.ok) std::fprintf(stderr, "transfer incomplete: %llu of %llu bytes\n",
                          static_cast<unsigned long long>(received), static_cast<unsigned long long>(total));
  return r;
}

// The core alone: both ends in one thread, datagrams handed over in memory.
double InMemoryMbPerSecond(uint64_t total) {
  struct Side {
    UTPContext* context = nullptr;
    // Datagrams on their way to this side, not those it has sent.
    std::vector<std::vector<uint8_t>> inbox;
    sockaddr_in address{};
  };
  Side a, b;
  auto send = [](void* userdata, const uint8_t* bytes, size_t count, const sockaddr*, socklen_t) {
    static_cast<Side*>(userdata)->inbox.emplace_back(bytes, bytes + count);
  };
  // The user data of a context is the opposite side, so what a sends lands in the inbox of b, and
  // the reverse below.
  a.context = UTP_CreateContext(send, &b);
  b.context = UTP_CreateContext(send, &a);
  // Acknowledgements are held back until UTP_IssueDeferredAcks, called once after each batch in
  // the loop below.
  UTP_SetAckAtBatchEnd(a.context, true);
  UTP_SetAckAtBatchEnd(b.context, true);
  a.address.sin_family = b.address.sin_family = AF_INET;
  a.address.sin_addr.s_addr = htonl(0x7F000001);
  b.address.sin_addr.s_addr = htonl(0x7F000002);
  Receivers receivers;
  BenchPeer sender;
  sender.total = total;
  const uint64_t start = GetMonotonicMicros();
  UTPSocket* s = UTP_Create(a.context, 0x10000, reinterpret_cast<sockaddr*>(&b.address), sizeof(b.address));
  sender.Attach(s);
  UTP_Connect(s);
  uint64_t next_tick = start;
  std::vector<std::vector<uint8_t>> batch;
  while (!sender.destroyed && GetMonotonicMicros() - start < 60'000'000) {
    for (Side* side : {&b, &a}) {
      Side& from = side == &a ? b : a;
      // Batch is empty at this point, so the side gets an empty inbox whose storage can be reused.
      // Anything sent while the batch is handled goes to the other side's inbox.
      batch.swap(side->inbox);
      for (auto& d : batch)
        UTP_IsIncomingUTP(side->context, &Receivers::OnIncoming, &receivers, d.data(), d.size(),
                          reinterpret_cast<sockaddr*>(&from.address), sizeof(from.address));
      batch.clear();
      UTP_IssueDeferredAcks(side->context);
    }
    // Timeouts are checked on the first pass and then about every 50 ms, which keeps their cost
    // out of most passes.
    if (GetMonotonicMicros() >= next_tick) {
      UTP_CheckTimeouts(a.context);
      UTP_CheckTimeouts(b.context);
      next_tick = GetMonotonicMicros() + 50'000;
    }
  }
  const double seconds = static_cast<double>(GetMonotonicMicros() - start) / 1e6;
  const uint64_t received = receivers.peers.empty() ? 0 : receivers.peers.front().received;
  UTP_DestroyContext(a.context);
  UTP_DestroyContext(b.context);
  // An incomplete transfer gives 0, not a rate worked out from part of the data.
  return received == total ? static_cast<double>(received) / 1e6 / seconds : 0;
}

// Connected idle sockets, both ends in this process over an in-memory path:
// the heap they hold once the handshakes are done, per socket.
int64_t IdleBytesPerSocket(size_t connections) {
  using Queue = std::vector<std::vector<uint8_t>>;
  Queue to_a, to_b;
  // Room for two datagrams per connection is reserved before the heap is first read, so these
  // arrays stay out of the result.
  to_a.reserve(connections * 2);
  to_b.reserve(connections * 2);
  auto send = [](void* userdata, const uint8_t* bytes, size_t count, const sockaddr*, socklen_t) {
    static_cast<Queue*>(userdata)->emplace_back(bytes, bytes + count);
  };
  auto incoming = [](void*, UTPSocket* s) { UTP_SetSockopt(s, SO_SNDBUF, kSystemSendBuffer); };
  sockaddr_in addr_a{}, addr_b{};
  addr_a.sin_family = addr_b.sin_family = AF_INET;
  addr_a.sin_addr.s_addr = htonl(0x7F000001);
  addr_b.sin_addr.s_addr = htonl(0x7F000002);
  const int64_t before = g_heap.load();
  UTPContext* a = UTP_CreateContext(send, &to_b);
  UTPContext* b = UTP_CreateContext(send, &to_a);
  for (size_t i = 0; i < connections; ++i) {
    UTPSocket* s = UTP_Create(a, static_cast<uint32_t>(2 + 2 * i), reinterpret_cast<sockaddr*>(&addr_b), sizeof(addr_b));
    UTP_SetSockopt(s, SO_SNDBUF, kSystemSendBuffer);
    UTP_Connect(s);
  }
  // The connection requests go to b, whose replies land in to_a; the loop after this hands them to
  // a. Each loop fills the other queue, so the one being walked does not change.
  for (auto& d : to_b)
    UTP_IsIncomingUTP(b, incoming, nullptr, d.data(), d.size(), reinterpret_cast<sockaddr*>(&addr_a), sizeof(addr_a));
  for (auto& d : to_a)
    UTP_IsIncomingUTP(a, nullptr, nullptr, d.data(), d.size(), reinterpret_cast<sockaddr*>(&addr_b), sizeof(addr_b));
  // The datagrams in the test's own queues are not the sockets' memory.
  int64_t queued = 0;
  // Uses the usable size, as operator new counted it, so the subtraction matches exactly.
  for (const Queue* q : {&to_a, &to_b})
    for (const auto& d : *q) queued += static_cast<int64_t>(malloc_usable_size(const_cast<uint8_t*>(d.data())));
  const size_t sockets = UTP_GetSocketCount(a) + UTP_GetSocketCount(b);
  // The contexts were created after the first reading, so what they allocate is spread over the
  // sockets too. With no sockets the divisor is 1.
  const int64_t per_socket = (g_heap.load() - before - queued) / static_cast<int64_t>(sockets ? sockets : 1);
  UTP_DestroyContext(a);
  UTP_DestroyContext(b);
  return per_socket;
}

}  // namespace

// The machine is shared: the figure is the median of three runs, the best shown too.
Result MedianOfThree(size_t connections, uint64_t total, bool batch, size_t packet_size = 1400) {
  std::vector<Result> runs;
  for (int i = 0; i < 3; ++i) runs.push_back(RunTransfer(connections, total, batch, packet_size));
  // Slowest first, so index 1 is the median and index 2 the best: runs of 180, 210 and 195 MB/s
  // give 195 and 210.
  std::sort(runs.begin(), runs.end(), [](const Result& x, const Result& y) { return x.mb_per_s < y.mb_per_s; });
  Result median = runs[1];
  median.best_mb_per_s = runs[2].mb_per_s;
  // One failed run marks the whole result as failed, even if it is not the median.
  for (const auto& r : runs) median.ok = median.ok && r.ok;
  return median;
}

int main(int argc, char** argv) {
  // A short mode: one transfer in place of three, and none of the other figures.
  if (argc > 1 && std::strcmp(argv[1], "1conn") == 0) {
    const Result r = RunTransfer(1, 256 * kMiB, true);
    std::printf("figure: utp_loopback_1conn %.0f MB/s\n", r.mb_per_s);
    return r.ok ? 0 : 1;
  }
  const Result one = MedianOfThree(1, 256 * kMiB, true);
  std::printf("figure: utp_loopback_1conn %.0f MB/s\n", one.mb_per_s);
  std::printf("figure: utp_loopback_1conn_best %.0f MB/s\n", one.best_mb_per_s);
  std::printf("figure: utp_loopback_1conn_vs_160 %.2f x\n", one.mb_per_s / 160.0);
  std::printf("figure: utp_loopback_1conn_vs_145 %.2f x\n", one.mb_per_s / 145.0);
  const Result plain = MedianOfThree(1, 256 * kMiB, false);
  std::printf("figure: utp_loopback_1conn_unbatched %.0f MB/s\n", plain.mb_per_s);
  const Result fifty = MedianOfThree(50, 256 * kMiB, true);
  std::printf("figure: utp_loopback_50conn %.0f MB/s\n", fifty.mb_per_s);
  const Result jumbo = MedianOfThree(1, 256 * kMiB, true, 8192);
  std::printf("figure: utp_loopback_1conn_8k_packets %.0f MB/s\n", jumbo.mb_per_s);
  std::printf("figure: utp_inmemory_1conn %.0f MB/s\n", InMemoryMbPerSecond(1024 * kMiB));
  // The peak comes from the run with the median speed; it is not a median of the three peaks.
  std::printf("figure: utp_memory_per_conn_busy %lld bytes\n", static_cast<long long>(fifty.peak_heap_per_conn));
  // 1000 connections, with both ends counted, make 2000 sockets.
  std::printf("figure: utp_memory_per_conn_idle %lld bytes\n", static_cast<long long>(IdleBytesPerSocket(1000)));
  // The exit code follows the four socket transfers; an incomplete in-memory run shows only as a
  // figure of 0.
  return one.ok && plain.ok && fifty.ok && jumbo.ok ? 0 : 1;
}

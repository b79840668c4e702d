/*
 * Carries datagrams between uTP contexts through one queue ordered by test time. A context sends
 * through SendProc, Send finds the target by address and applies the link's conditions, and
 * Schedule queues what survives. RunUntil takes out the earliest datagram and hands it to the
 * target context, which may send again and so re-enter Send at the same instant. The network's own
 * time and the frozen test clock must move together, which RunUntil takes care of.
 */
#include "SimNetwork.h"

#include <arpa/inet.h>

#include <cstring>

#include "platform/win/Clock.h"

namespace utp_sim {
namespace {

constexpr uint64_t kTickUs = 50'000;

// The contexts draw from the same generator as the links, so one extra draw anywhere changes the
// rest of the run.
uint32_t RandomFromNetwork(void* userdata) { return static_cast<uint32_t>((*static_cast<std::mt19937_64*>(userdata))()); }

}  // namespace

SimNetwork::SimNetwork(uint64_t seed, uint64_t start_us) : random_(seed), now_us_(start_us), next_tick_us_(start_us) {
  TestClock::Freeze(start_us);
}

SimNetwork::~SimNetwork() {
  // Endpoints do not free their contexts themselves. This happens while the endpoints still exist,
  // because each context holds a pointer to its own.
  for (auto& e : endpoints_) UTP_DestroyContext(e->context);
  TestClock::Release();
}

size_t SimNetwork::AddEndpoint(UTPGotIncomingConnection incoming, void* incoming_userdata) {
  auto e = std::make_unique<Endpoint>();
  e->network = this;
  e->index = endpoints_.size();
  e->address.sin_family = AF_INET;
  e->address.sin_addr.s_addr = htonl(0x0A000001u + static_cast<uint32_t>(e->index));
  e->address.sin_port = htons(static_cast<uint16_t>(6881 + e->index));
  e->incoming = incoming;
  e->incoming_userdata = incoming_userdata;
  // The context keeps this pointer, which stays valid when the vector grows because each endpoint
  // is a separate heap object.
  e->context = UTP_CreateContext(&SimNetwork::SendProc, e.get());
  UTP_SetRandomSource(e->context, &RandomFromNetwork, &random_);
  endpoints_.push_back(std::move(e));
  return endpoints_.size() - 1;
}

void SimNetwork::RestartEndpoint(size_t endpoint) {
  Endpoint& e = *endpoints_[endpoint];
  UTP_DestroyContext(e.context);
  // Datagrams in flight are queued by endpoint index, so those sent before the restart still reach
  // the new context.
  e.context = UTP_CreateContext(&SimNetwork::SendProc, &e);
  UTP_SetRandomSource(e.context, &RandomFromNetwork, &random_);
}

void SimNetwork::SetLink(size_t from, size_t to, const LinkConditions& conditions) {
  link(from, to).conditions = conditions;
}

void SimNetwork::SetFilter(size_t from, size_t to, Filter filter) { link(from, to).filter = std::move(filter); }

void SimNetwork::SendProc(void* userdata, const uint8_t* bytes, size_t count, const sockaddr* to, socklen_t tolen) {
  auto* from = static_cast<Endpoint*>(userdata);
  if (to == nullptr || tolen < static_cast<socklen_t>(sizeof(sockaddr_in))) return;
  sockaddr_in destination;
  std::memcpy(&destination, to, sizeof(destination));
  from->network->Send(from->index, bytes, count, destination);
}

void SimNetwork::Send(size_t from, const uint8_t* bytes, size_t count, const sockaddr_in& to) {
  size_t target = endpoints_.size();
  for (const auto& e : endpoints_) {
    if (e->address.sin_addr.s_addr == to.sin_addr.s_addr && e->address.sin_port == to.sin_port) target = e->index;
  }
  if (target == endpoints_.size()) return;  // nobody there
  Link& l = link(from, target);
  // Counted before the filter, loss and queue, so dropped datagrams are included.
  ++l.datagrams;
  if (l.filter && l.filter(bytes, count)) return;
  const LinkConditions& c = l.conditions;
  if (Uniform() < c.loss) return;
  uint64_t depart_us = now_us_;
  if (c.rate != 0) {
    // A bottleneck with a byte-limited tail-drop queue in front of it.
    const uint64_t start_us = std::max(now_us_, l.busy_until_us);
    // The backlog is worked out from time: at 1,000,000 bytes per second and 20 ms of waiting,
    // 20000 bytes are queued. With queue_bytes at 21000, a datagram of 1000 still fits and leaves
    // 1 ms after its start.
    const uint64_t queued_bytes = (start_us - now_us_) * c.rate / 1'000'000;
    if (queued_bytes + count > c.queue_bytes) return;
    l.queue_delays_us.push_back(static_cast<uint32_t>(start_us - now_us_));
    depart_us = start_us + count * 1'000'000 / c.rate;
    l.busy_until_us = depart_us;
  }
  // Both copies use the bottleneck once but draw their own jitter and reordering.
  const int copies = Uniform() < c.duplicate ? 2 : 1;
  for (int i = 0; i < copies; ++i) {
    uint64_t at_us = depart_us + uint64_t{c.delay_ms} * 1000;
    if (c.jitter_ms != 0) at_us += static_cast<uint64_t>(Uniform() * c.jitter_ms * 1000);
    if (c.reorder != 0 && Uniform() < c.reorder) at_us += static_cast<uint64_t>(Uniform() * c.reorder_ms * 1000);
    Schedule(at_us, from, target, bytes, count);
  }
}

void SimNetwork::Schedule(uint64_t at_us, size_t from, size_t to, const uint8_t* bytes, size_t count) {
  // The running number breaks ties, so datagrams due at the same time arrive in the order they
  // were scheduled.
  queue_.push(InFlight{at_us, order_++, to, from, std::vector<uint8_t>(bytes, bytes + count)});
}

bool SimNetwork::RunUntil(const std::function<bool()>& done, uint64_t max_ms) {
  const uint64_t end_us = now_us_ + max_ms * 1000;
  while (!done()) {
    const uint64_t next_us = queue_.empty() ? next_tick_us_ : std::min(next_tick_us_, queue_.top().at_us);
    // On giving up, the clock stays at the last event handled rather than moving to the limit.
    if (next_us > end_us) return false;
    if (next_us > now_us_) {
      TestClock::Advance(next_us - now_us_);
      now_us_ = next_us;
    }
    if (!queue_.empty() && queue_.top().at_us <= now_us_) {
      // Copied and removed before delivery, since a reply sent from inside the call pushes onto
      // this queue.
      InFlight packet = queue_.top();
      queue_.pop();
      const Endpoint& e = *endpoints_[packet.to];
      const sockaddr_in source = endpoints_[packet.from]->address;
      UTP_IsIncomingUTP(e.context, e.incoming, e.incoming_userdata, packet.bytes.data(), packet.bytes.size(),
                        reinterpret_cast<const sockaddr*>(&source), sizeof(source));
      continue;
    }
    // Reached only when no datagram is due, so at equal times datagrams go before the tick.
    next_tick_us_ += kTickUs;
    for (const auto& e : endpoints_) UTP_CheckTimeouts(e->context);
  }
  return true;
}

}  // namespace utp_sim

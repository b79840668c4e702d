#pragma once

// A simulated network of uTP endpoints in one process. Every endpoint is a
// UTPContext whose send function hands datagrams to the network; each
// direction between two endpoints is a link with its own conditions (loss,
// duplication, reordering, delay and jitter, a bottleneck rate with a
// bounded queue). Time is the frozen test clock, moved from event to event,
// and every random choice comes from one seeded generator: a run is exactly
// repeatable from its seed.

#include <netinet/in.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <queue>
#include <random>
#include <vector>

#include "utp/utp.h"

namespace utp_sim {

struct LinkConditions {
  double loss = 0;        // probability a datagram is lost
  double duplicate = 0;   // probability it arrives twice
  double reorder = 0;     // probability it is held back by up to reorder_ms
  uint32_t reorder_ms = 20;
  uint32_t delay_ms = 1;  // one-way propagation delay
  uint32_t jitter_ms = 0; // uniform extra delay 0..jitter
  uint64_t rate = 0;      // bottleneck bytes per second, 0: unlimited
  size_t queue_bytes = 0; // bottleneck queue; datagrams that do not fit are dropped
};

class SimNetwork {
 public:
  // Whether to drop a datagram before the link sees it (tests aim at one packet).
  using Filter = std::function<bool(const uint8_t* bytes, size_t count)>;

  explicit SimNetwork(uint64_t seed, uint64_t start_us = 1'000'000'000);
  ~SimNetwork();

  // Adds an endpoint at 10.0.0.<index + 1>:<6881 + index>; returns its index.
  size_t AddEndpoint(UTPGotIncomingConnection incoming, void* incoming_userdata);
  UTPContext* Context(size_t endpoint) const { return endpoints_[endpoint]->context; }
  sockaddr_in Address(size_t endpoint) const { return endpoints_[endpoint]->address; }
  // A fresh context at the same address: the endpoint forgot every connection.
  void RestartEndpoint(size_t endpoint);
  void SetLink(size_t from, size_t to, const LinkConditions& conditions);
  void SetFilter(size_t from, size_t to, Filter filter);

  // Delivers datagrams and calls UTP_CheckTimeouts every 50 ms of test time
  // until `done` holds or `max_ms` of test time have passed; true when done.
  bool RunUntil(const std::function<bool()>& done, uint64_t max_ms);
  uint64_t NowUs() const { return now_us_; }

  // Queueing delay of every datagram that crossed the from->to bottleneck.
  const std::vector<uint32_t>& QueueDelaysUs(size_t from, size_t to) { return link(from, to).queue_delays_us; }
  uint64_t Datagrams(size_t from, size_t to) { return link(from, to).datagrams; }

 private:
  struct Endpoint;
  struct Link {
    LinkConditions conditions;
    Filter filter;
    uint64_t busy_until_us = 0;
    std::vector<uint32_t> queue_delays_us;
    uint64_t datagrams = 0;
  };
  struct InFlight {
    uint64_t at_us;
    uint64_t order;
    size_t to;
    size_t from;
    std::vector<uint8_t> bytes;
    bool operator>(const InFlight& o) const { return at_us != o.at_us ? at_us > o.at_us : order > o.order; }
  };

  static void SendProc(void* userdata, const uint8_t* bytes, size_t count, const sockaddr* to, socklen_t tolen);
  void Send(size_t from, const uint8_t* bytes, size_t count, const sockaddr_in& to);
  void Schedule(uint64_t at_us, size_t from, size_t to, const uint8_t* bytes, size_t count);
  Link& link(size_t from, size_t to) { return links_[{from, to}]; }
  double Uniform() { return std::uniform_real_distribution<double>(0, 1)(random_); }

  struct Endpoint {
    SimNetwork* network;
    size_t index;
    sockaddr_in address;
    UTPContext* context;
    UTPGotIncomingConnection incoming;
    void* incoming_userdata;
  };
  std::vector<std::unique_ptr<Endpoint>> endpoints_;
  std::map<std::pair<size_t, size_t>, Link> links_;
  std::priority_queue<InFlight, std::vector<InFlight>, std::greater<>> queue_;
  std::mt19937_64 random_;
  uint64_t order_ = 0;
  uint64_t now_us_;
  uint64_t next_tick_us_;
};

}  // namespace utp_sim

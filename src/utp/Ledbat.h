#pragma once

// Round-trip estimate and delay-based congestion window of one connection.
// Pure arithmetic: the caller passes times and samples in.

#include <array>
#include <cstddef>
#include <cstdint>

namespace utp {

constexpr uint32_t kInitialRtoMs = 3000;
constexpr uint32_t kMinRtoMs = 500;
constexpr uint32_t kMaxRtoMs = 30000;

// rtt and rtt_var as in TCP; RTO = max(rtt + 4 * rtt_var, 500 ms), 3000 ms before any sample.
class RttEstimator {
 public:
  void Sample(uint32_t rtt_us);
  uint32_t RtoMs() const { return rto_ms_; }
  uint32_t RttMs() const { return rtt_us_ / 1000; }
  bool HasSample() const { return has_sample_; }

 private:
  bool has_sample_ = false;
  uint32_t rtt_us_ = 0;
  uint32_t rtt_var_us_ = 0;
  uint32_t rto_ms_ = kInitialRtoMs;
};

// The lowest one-way delay sample over the last two minutes, kept as one
// minimum per minute. Samples are 32-bit microsecond differences between
// two unrelated clocks, so they are compared modulo 2^32.
class BaseDelay {
 public:
  void Add(uint32_t sample, uint64_t now_us);
  // Queueing delay of `sample` above the base, in microseconds (0 when below).
  uint32_t QueueingDelay(uint32_t sample) const;
  bool Empty() const { return !valid_; }

 private:
  static constexpr size_t kMinutes = 2;
  std::array<uint32_t, kMinutes> minima_{};
  uint64_t minute_start_us_ = 0;
  size_t current_ = 0;
  bool valid_ = false;
  uint32_t base_ = 0;
};

// LEDBAT: grows the window by at most kMaxGainPerRtt bytes per round trip
// while the queueing delay is below the 100 ms target, shrinks it above;
// loss halves it, a time-out brings it down to one packet.
class CongestionWindow {
 public:
  static constexpr uint32_t kTargetDelayUs = 100000;
  static constexpr double kMaxGainPerRtt = 3000.0;
  static constexpr size_t kInitialWindow = 3000;

  explicit CongestionWindow(size_t packet_bytes) : packet_bytes_(packet_bytes) {}

  // `acked` bytes left the network; `queueing_us` is the current queueing
  // delay; `window_was_full` says the sender was limited by this window
  // (an application-limited sender does not grow it); `ceiling` is the
  // largest window any other limit would allow.
  void OnAck(size_t acked, uint32_t queueing_us, bool window_was_full, size_t ceiling);
  void OnLoss();
  void OnTimeout();
  size_t Bytes() const { return static_cast<size_t>(window_); }
  void SetPacketBytes(size_t bytes) { packet_bytes_ = bytes; }

 private:
  double window_ = kInitialWindow;
  size_t packet_bytes_;
};

}  // namespace utp

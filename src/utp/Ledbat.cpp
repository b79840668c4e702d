/*
 * Turns round-trip samples into a retransmission time-out, and delay samples and acknowledged
 * bytes into a send window. A delay measured against BaseDelay is what OnAck takes as its queueing
 * delay. The classes share no state and take no lock.
 */
#include "utp/Ledbat.h"

#include <algorithm>
#include <cstdlib>

namespace utp {
namespace {

constexpr uint64_t kMinuteUs = 60ull * 1000 * 1000;

// a < b modulo 2^32.
bool DelayBefore(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) < 0; }

}  // namespace

void RttEstimator::Sample(uint32_t rtt_us) {
  if (!has_sample_) {
    rtt_us_ = rtt_us;
    rtt_var_us_ = rtt_us / 2;
    has_sample_ = true;
  } else {
    const int64_t delta = std::llabs(static_cast<int64_t>(rtt_us_) - rtt_us);
    // Signed 64-bit differences let the estimates fall as well as rise. After 100000 us, a sample
    // of 180000 moves the variance from 50000 to 57500 and the estimate to 110000.
    rtt_var_us_ = static_cast<uint32_t>(rtt_var_us_ + (delta - static_cast<int64_t>(rtt_var_us_)) / 4);
    rtt_us_ = static_cast<uint32_t>(rtt_us_ + (static_cast<int64_t>(rtt_us) - rtt_us_) / 8);
  }
  const uint64_t rto_us = uint64_t{rtt_us_} + 4ull * rtt_var_us_;
  rto_ms_ = std::max<uint32_t>(kMinRtoMs, static_cast<uint32_t>(std::min<uint64_t>(rto_us / 1000, kMaxRtoMs)));
}

void BaseDelay::Add(uint32_t sample, uint64_t now_us) {
  if (!valid_) {
    // Fills both slots, so an unused zero cannot pass for a minimum.
    minima_.fill(sample);
    minute_start_us_ = now_us;
    base_ = sample;
    valid_ = true;
    return;
  }
  if (now_us - minute_start_us_ >= kMinuteUs) {
    current_ = (current_ + 1) % kMinutes;
    minima_[current_] = sample;
    minute_start_us_ = now_us;
    // The overwritten slot may have held the base, so it is recomputed; only here can the base
    // rise.
    base_ = minima_[0];
    for (uint32_t m : minima_) {
      if (DelayBefore(m, base_)) base_ = m;
    }
  }
  if (DelayBefore(sample, minima_[current_])) minima_[current_] = sample;
  if (DelayBefore(sample, base_)) base_ = sample;
}

uint32_t BaseDelay::QueueingDelay(uint32_t sample) const {
  if (!valid_ || DelayBefore(sample, base_)) return 0;
  return sample - base_;
}

void CongestionWindow::OnAck(size_t acked, uint32_t queueing_us, bool window_was_full, size_t ceiling) {
  const double off_target =
      (static_cast<double>(kTargetDelayUs) - static_cast<double>(queueing_us)) / kTargetDelayUs;
  const double delay_factor = std::clamp(off_target, -1.0, 1.0);
  if (delay_factor > 0 && !window_was_full) return;
  // At most 1, which caps the gain of one call. With a 3000-byte window, 1500 bytes acknowledged
  // and 50000 us of queueing, the window grows by 3000 * 0.5 * 0.5 = 750.
  const double window_factor = static_cast<double>(std::min(acked, Bytes())) /
                               std::max<double>(window_, static_cast<double>(acked));
  window_ += kMaxGainPerRtt * delay_factor * window_factor;
  const double floor = static_cast<double>(packet_bytes_);
  // std::clamp needs its upper bound no lower than the floor, even when the ceiling is below one
  // packet.
  const double top = std::max(floor, static_cast<double>(ceiling));
  window_ = std::clamp(window_, floor, top);
}

void CongestionWindow::OnLoss() {
  window_ = std::max(window_ / 2, static_cast<double>(packet_bytes_));
}

void CongestionWindow::OnTimeout() { window_ = static_cast<double>(packet_bytes_); }

}  // namespace utp

#pragma once

#include <cstdint>

// The upload-rate budget: a per-second limit spread over ten 100 ms slots,
// cumulatively, so an idle connection can catch up within the same second but
// never beyond the limit. Every datagram sent counts, control or uTP.
//
//   slot:     0     1     2   ...   9   | 0 (bytes sent reset)
//   allowed:  L/10  2L/10 3L/10 ... L   |
class UploadBudget {
 public:
  // What a pump may hand over when there is no limit.
  static constexpr uint64_t kUnlimitedBudget = 104857600;
  static constexpr uint32_t kSlotsPerSecond = 10;

  // Bytes per second; 0 means no limit.
  void set_limit(uint64_t bytes_per_second) { limit_ = bytes_per_second; }
  uint64_t limit() const { return limit_; }

  // The bytes that may still be sent in the current slot.
  uint64_t budget() const;
  // Moves to the next 100 ms slot; after the tenth a new second starts.
  void advance_slot();
  void count_sent(uint64_t bytes) { sent_this_second_ += bytes; }

  uint32_t slot() const { return slot_; }
  uint64_t sent_this_second() const { return sent_this_second_; }

 private:
  uint64_t limit_ = 0;
  uint32_t slot_ = 0;  // 0..9
  uint64_t sent_this_second_ = 0;
};

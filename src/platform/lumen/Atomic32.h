#pragma once

#include <atomic>
#include <cstdint>

// A 32-bit counter shared between threads; Increment and Decrement return the new value.
class CAtomic32 {
 public:
  explicit CAtomic32(int32_t value = 0) : value_(value) {}
  int32_t Increment() { return value_.fetch_add(1, std::memory_order_acq_rel) + 1; }
  int32_t Decrement() { return value_.fetch_sub(1, std::memory_order_acq_rel) - 1; }
  int32_t Value() const { return value_.load(std::memory_order_acquire); }

 private:
  std::atomic<int32_t> value_;
};

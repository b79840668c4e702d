/*
 * Supplies monotonic time from the steady clock, or from a hand-moved value while the clock is
 * frozen. Both readings go through GetMonotonicMicros, so they switch source together.
 */
#include "platform/win/Clock.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {

std::atomic<bool> g_frozen{false};
std::atomic<uint64_t> g_frozenMicros{0};

uint64_t SteadyMicros() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace

uint64_t GetMonotonicMicros() {
  return g_frozen.load(std::memory_order_acquire) ? g_frozenMicros.load(std::memory_order_acquire)
                                                  : SteadyMicros();
}

// The cast wraps to 0 after 4294967296 ms, about 49.7 days.
uint32_t GetTickCount() { return static_cast<uint32_t>(GetMonotonicMicros() / 1000); }

// Sleeps in real time even while the clock is frozen, and does not move the frozen value.
void Sleep(uint32_t milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

namespace TestClock {

void Freeze(uint64_t startMicros) {
  // The value is stored before the flag, so a reader that sees the clock frozen also sees its
  // start time.
  g_frozenMicros.store(startMicros, std::memory_order_release);
  g_frozen.store(true, std::memory_order_release);
}

void Advance(uint64_t micros) { g_frozenMicros.fetch_add(micros, std::memory_order_acq_rel); }

// Widened before multiplying: 5000000 ms is 5000000000 microseconds, more than 32 bits hold.
void AdvanceMs(uint32_t milliseconds) { Advance(uint64_t{milliseconds} * 1000); }

void Release() { g_frozen.store(false, std::memory_order_release); }

bool IsFrozen() { return g_frozen.load(std::memory_order_acquire); }

}  // namespace TestClock

#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace boost::asio {
class io_context;
}

// The repeating timers of one message loop, by id. Timers run on real time
// (the steady clock), never on the test clock: a test that freezes the clock
// still sees its timers fire, and a frozen clock cannot stall the loop.
//
// A timer fires at most once per period; a loop that was busy for several
// periods gets one call, not a burst (like WM_TIMER). Killing a timer, also
// from inside its own or another timer's callback, means it never fires again.
class ThreadTimerTable {
 public:
  using FireFunction = std::function<void(uintptr_t id)>;

  explicit ThreadTimerTable(boost::asio::io_context& io);
  ~ThreadTimerTable();
  ThreadTimerTable(const ThreadTimerTable&) = delete;
  ThreadTimerTable& operator=(const ThreadTimerTable&) = delete;

  // Starts a timer with a new process-unique id, or restarts the timer `id`
  // when this table has it. Returns the timer's id (never 0).
  uintptr_t Start(uintptr_t id, uint32_t periodMs, FireFunction fire);
  // Stops the timer; false when this table has no timer `id`.
  bool Kill(uintptr_t id);

 private:
  struct Entry;
  static void Arm(const std::shared_ptr<Entry>& entry);

  boost::asio::io_context& io_;
  std::map<uintptr_t, std::shared_ptr<Entry>> entries_;
};

#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "platform/win/Export.h"

// A named thread whose body is ThreadCallProc. StopThread asks the body to
// end (it polls IsStopRequested or sleeps in WaitForStop) and waits for it.
//
// The owner must stop the thread before its own members go: the body is the
// owner's code. The destructor asks for a stop and waits without limit, as a
// last resort.
class VDD_API CSimpleThread {
 public:
  explicit CSimpleThread(std::wstring name = L"");
  virtual ~CSimpleThread();
  CSimpleThread(const CSimpleThread&) = delete;
  CSimpleThread& operator=(const CSimpleThread&) = delete;

  // Starts the body on a new thread; false when it is already running.
  bool StartThread();
  // Asks the body to end and waits up to `timeoutMs` for it. True when the
  // thread has ended (also when it never ran); false on time-out, the thread
  // still running and a later StopThread waiting again. False from the body itself.
  bool StopThread(uint32_t timeoutMs);
  const std::wstring& GetThreadName() const { return name_; }
  bool IsRunning() const;

 protected:
  virtual void ThreadCallProc() = 0;
  bool IsStopRequested() const { return stopRequested_.load(std::memory_order_acquire); }
  // Sleeps up to `milliseconds`; returns early, with true, once a stop is asked.
  bool WaitForStop(uint32_t milliseconds);

 private:
  void Body();

  std::wstring name_;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::atomic<bool> stopRequested_{false};
  bool finished_ = true;
};

/*
 * Runs one virtual body on its own thread and lets other threads ask it to end, wait for it and
 * start it again. The request travels in stopRequested_, the end in finished_, which mutex_
 * guards; changed_ wakes both a body sleeping in WaitForStop and a caller waiting in StopThread.
 */
#include "platform/lumen/SimpleThread.h"

#include <pthread.h>

#include <chrono>

#include "platform/lumen/CodeConversion.h"

CSimpleThread::CSimpleThread(std::wstring name) : name_(std::move(name)) {}

CSimpleThread::~CSimpleThread() {
  stopRequested_.store(true, std::memory_order_release);
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool CSimpleThread::StartThread() {
  std::lock_guard lock(mutex_);
  if (!finished_) return false;
  // Joining under the mutex cannot deadlock: finished_ is true only once the body has taken the
  // mutex for the last time. Without the join, assigning to a joinable std::thread would terminate
  // the process.
  if (thread_.joinable()) thread_.join();  // a body that ended after a timed-out stop
  stopRequested_.store(false, std::memory_order_release);
  finished_ = false;
  thread_ = std::thread(&CSimpleThread::Body, this);
  return true;
}

void CSimpleThread::Body() {
  // Linux keeps 15 bytes of a thread's name.
  const std::string shortName = CodeConversion::t2utf8(name_).substr(0, 15);
  // The call rejects a longer name outright instead of shortening it.
  if (!shortName.empty()) pthread_setname_np(pthread_self(), shortName.c_str());
  ThreadCallProc();
  std::lock_guard lock(mutex_);
  finished_ = true;
  changed_.notify_all();
}

bool CSimpleThread::StopThread(uint32_t timeoutMs) {
  std::unique_lock lock(mutex_);
  if (std::this_thread::get_id() == thread_.get_id()) return false;  // the body cannot wait for itself
  stopRequested_.store(true, std::memory_order_release);
  changed_.notify_all();
  if (!changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return finished_; })) return false;
  if (thread_.joinable()) thread_.join();
  return true;
}

bool CSimpleThread::IsRunning() const {
  std::lock_guard lock(mutex_);
  return !finished_;
}

bool CSimpleThread::WaitForStop(uint32_t milliseconds) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return IsStopRequested(); });
}

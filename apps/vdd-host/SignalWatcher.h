#pragma once

#include <atomic>
#include <functional>
#include <thread>

// Turns SIGINT and SIGTERM into a call on the host's message loop, so that
// the host stops the library from its own thread. BlockStopSignals must run
// before any thread starts (the library's threads then inherit the mask and
// the signals reach only the watcher).
class SignalWatcher {
 public:
  static void BlockStopSignals();

  // `onSignal` runs on the calling thread's message loop.
  explicit SignalWatcher(std::function<void()> onSignal);
  ~SignalWatcher();
  SignalWatcher(const SignalWatcher&) = delete;
  SignalWatcher& operator=(const SignalWatcher&) = delete;

  bool Signalled() const { return signalled_.load(); }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<bool> signalled_{false};
  std::thread thread_;
};

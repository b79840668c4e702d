/*
 * A dedicated thread waits for the blocked stop signals, records them in a flag and posts the
 * callback to the loop of the thread that built the watcher.
 */
#include "SignalWatcher.h"

#include <signal.h>

#include <ctime>

#include "platform/win/MessageLoop.h"

namespace {

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

void SignalWatcher::BlockStopSignals() {
  const sigset_t set = StopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

SignalWatcher::SignalWatcher(std::function<void()> onSignal) {
  // Looked up here because the same call inside the new thread would not name the creator's loop.
  MessageLoop* loop = &MessageLoop::ForCurrentThread();
  thread_ = std::thread([this, loop, onSignal = std::move(onSignal)] {
    const sigset_t set = StopSignals();
    // Polls in short waits so that the destructor can end the thread.
    const timespec wait{0, 200 * 1000 * 1000};
    while (!stop_.load()) {
      // A negative result is mostly the 200 ms time-out; going round again rechecks stop_, so the
      // destructor's join waits about that long at most.
      if (sigtimedwait(&set, nullptr, &wait) < 0) continue;
      // Set before posting, so the callback already sees Signalled() as true.
      signalled_.store(true);
      loop->Post(onSignal);
    }
  });
}

SignalWatcher::~SignalWatcher() {
  stop_.store(true);
  thread_.join();
}

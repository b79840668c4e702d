#pragma once

#include <cstdint>

#include "platform/win/Export.h"

class WTimer;

// Receives the ticks of a WTimer.
class VDD_API ITimerEvent {
 public:
  virtual ~ITimerEvent() = default;
  virtual void OnWTimer(WTimer& timer) = 0;
};

// A repeating timer with a listener: after SetTimer, the listener's OnWTimer
// runs every period on the loop of the thread that called SetTimer, until
// KillTimer or the timer's destruction. Timers compare by identity, so a
// listener with several timers tells them apart with ==. Like the thread
// timers underneath, it runs on real time.
class VDD_API WTimer {
 public:
  WTimer() = default;
  ~WTimer();
  WTimer(const WTimer&) = delete;
  WTimer& operator=(const WTimer&) = delete;

  // Starts (or restarts with the new listener and period) the timer; false
  // for a null listener.
  bool SetTimer(ITimerEvent* listener, uint32_t periodMs);
  // Stops the timer; safe from inside OnWTimer and when it is not running.
  void KillTimer();
  bool IsActive() const { return id_ != 0; }

  bool operator==(const WTimer& other) const { return this == &other; }

 private:
  uintptr_t id_ = 0;
  ITimerEvent* listener_ = nullptr;
};

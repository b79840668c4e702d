/*
 * Forwards windowless timer calls to the timer table of the calling thread's message loop, so a
 * timer can be killed only from the thread that set it.
 */
#include "platform/win/ThreadTimer.h"

#include <algorithm>

#include "platform/win/Clock.h"
#include "platform/win/MessageLoop.h"
#include "platform/win/ThreadTimerTable.h"

UINT_PTR SetTimer(HWND window, UINT_PTR id, unsigned int periodMs, TIMERPROC callback) {
  if (window != nullptr || callback == nullptr) return 0;
  // A period of 0 becomes 10 ms.
  return MessageLoop::ForCurrentThread().Timers().Start(
      id, std::max(periodMs, USER_TIMER_MINIMUM),
      [callback](uintptr_t timerId) { callback(nullptr, WM_TIMER, timerId, GetTickCount()); });
}

bool KillTimer(HWND window, UINT_PTR id) {
  if (window != nullptr) return false;
  return MessageLoop::ForCurrentThread().Timers().Kill(id);
}

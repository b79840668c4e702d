/*
 * Connects a listener to a repeating timer on the calling thread's loop; an id_ of 0 means no
 * timer is running.
 */
#include "platform/lumen/WTimer.h"

#include <algorithm>

#include "platform/win/MessageLoop.h"
#include "platform/win/ThreadTimer.h"
#include "platform/win/ThreadTimerTable.h"

WTimer::~WTimer() {
  KillTimer();
}

bool WTimer::SetTimer(ITimerEvent* listener, uint32_t periodMs) {
  if (!listener) return false;
  listener_ = listener;
  // The callback captures this, so the timer must be killed before the object goes, as the
  // destructor does.
  id_ = MessageLoop::ForCurrentThread().Timers().Start(id_, std::max(periodMs, USER_TIMER_MINIMUM),
                                                       [this](uintptr_t) { listener_->OnWTimer(*this); });
  return true;
}

void WTimer::KillTimer() {
  if (id_ == 0) return;
  ::KillTimer(nullptr, id_);
  id_ = 0;
  listener_ = nullptr;
}

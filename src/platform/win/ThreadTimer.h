#pragma once

#include <cstdint>

#include "platform/win/Export.h"

// Thread timers shaped like user32's: a timer without a window, delivered by
// the message loop of the thread that set it (see MessageLoop.h), every
// period until it is killed. The callback gets the window (always null), the
// message (WM_TIMER), the timer id and the tick count.
//
// Timers run on real time, also while the test clock is frozen (the time
// argument is still GetTickCount, so it is then the frozen value).
using HWND = void*;
using UINT_PTR = uintptr_t;
using TIMERPROC = void (*)(HWND window, unsigned int message, UINT_PTR id, uint32_t time);

inline constexpr unsigned int WM_TIMER = 0x0113;
// Shorter periods are raised to this, as on Windows.
inline constexpr unsigned int USER_TIMER_MINIMUM = 10;

// Starts a repeating timer on the calling thread's loop and returns its id
// (unique in the process, never 0). With `id` naming a timer this thread
// already has, that timer is restarted with the new period and callback and
// keeps its id. Returns 0 for a window other than null (there are no windows)
// or a null callback.
VDD_API UINT_PTR SetTimer(HWND window, UINT_PTR id, unsigned int periodMs, TIMERPROC callback);
// Stops a timer of the calling thread; false when it has no such timer.
// Safe from inside any timer's callback, its own included.
VDD_API bool KillTimer(HWND window, UINT_PTR id);

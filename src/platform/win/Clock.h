#pragma once

#include <cstdint>

#include "platform/win/Export.h"

// The one clock of the library. GetTickCount is monotonic milliseconds
// truncated to 32 bits (compare ticks by unsigned difference); the microsecond
// clock is the same source at a finer grain, used by the uTP layer.
//
// Tests freeze the clock and move it by hand, so that watchdogs of seconds or
// minutes run without waiting. While frozen both readings come from the
// frozen value and nothing advances by itself.
VDD_API uint32_t GetTickCount();
VDD_API uint64_t GetMonotonicMicros();
VDD_API void Sleep(uint32_t milliseconds);

namespace TestClock {
VDD_API void Freeze(uint64_t startMicros);
VDD_API void Advance(uint64_t micros);
VDD_API void AdvanceMs(uint32_t milliseconds);
VDD_API void Release();
VDD_API bool IsFrozen();
}  // namespace TestClock

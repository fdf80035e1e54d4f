#include "timer.h"

#include <algorithm>

#include "clock_reading.h"

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace {

// High resolution where the system has it (Windows 10 1803 on), else the
// ordinary timer.
HANDLE tickTimer() {
  static const HANDLE timer = [] {
    HANDLE t = ::CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
    if (t == nullptr) t = ::CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
    return t;
  }();
  return timer;
}

}  // namespace

void sleepUntilMonotonic(int64_t monotonicNs) {
  for (;;) {
    const int64_t remaining = monotonicNs - monotonicNow();
    if (remaining <= 0) return;
    // Relative times run on the interrupt clock, which a wall clock change
    // does not move.
    LARGE_INTEGER due;
    due.QuadPart = -(remaining / 100 + (remaining % 100 != 0));
    const HANDLE timer = tickTimer();
    if (timer != nullptr && ::SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE)) {
      ::WaitForSingleObject(timer, INFINITE);
    } else {
      ::Sleep(static_cast<DWORD>(std::min<int64_t>(remaining / 1'000'000 + 1, 0x7FFFFFFF)));
    }
  }
}

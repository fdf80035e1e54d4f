#include "timer.h"

#include <time.h>

#include <cerrno>

void sleepUntilMonotonic(int64_t monotonicNs) {
  constexpr int64_t kNanosPerSecond = 1'000'000'000;
  const timespec ts{static_cast<time_t>(monotonicNs / kNanosPerSecond),
                    static_cast<long>(monotonicNs % kNanosPerSecond)};
  while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

#pragma once

#include <time.h>

#include <cstdint>

#include "duration.h"

// A wall-clock instant: whole seconds since the Unix epoch (negative before
// 1970) and the nanoseconds within that second. It has no zone; a zone only
// matters when it is shown.
struct Instant {
  int64_t unixSeconds = 0;
  uint32_t nanoseconds = 0;  // 0 to 999999999
  bool operator==(const Instant&) const = default;
};

// One reading of the local clock: the wall-clock instant and the monotonic
// clock taken together. Differences of two readings use the monotonic part.
struct LocalReading {
  Instant wall;
  int64_t monotonicNs = 0;
};

// a − b by the wall clock, clamped to the Duration range.
Duration wallDifference(Instant a, Instant b);

// a − b by the monotonic clock.
inline Duration monotonicDifference(LocalReading a, LocalReading b) {
  return saturatingSub(Duration(a.monotonicNs), Duration(b.monotonicNs));
}

inline int64_t monotonicNow() noexcept {
  timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// Inline and allocation-free: it sits right next to the send and the receive.
inline LocalReading readClock() noexcept {
  timespec wall;
  timespec mono;
  ::clock_gettime(CLOCK_REALTIME, &wall);
  ::clock_gettime(CLOCK_MONOTONIC, &mono);
  return LocalReading{Instant{static_cast<int64_t>(wall.tv_sec), static_cast<uint32_t>(wall.tv_nsec)},
                      static_cast<int64_t>(mono.tv_sec) * 1'000'000'000 + mono.tv_nsec};
}

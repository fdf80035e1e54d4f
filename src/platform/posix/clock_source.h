#pragma once

#include <time.h>

#include <cstdint>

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

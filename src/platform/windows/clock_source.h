#pragma once

#include <cstdint>

#include "native_types.h"

// FILETIME counts 100 ns since 1601-01-01 UTC.
inline constexpr int64_t kFileTimeAtUnixEpoch = 116'444'736'000'000'000;

constexpr Instant instantOfFileTime(int64_t fileTime) noexcept {
  const int64_t sinceEpoch = fileTime - kFileTimeAtUnixEpoch;
  int64_t seconds = sinceEpoch / 10'000'000;
  int64_t rest = sinceEpoch % 10'000'000;
  if (rest < 0) {
    --seconds;
    rest += 10'000'000;
  }
  return Instant{seconds, static_cast<uint32_t>(rest * 100)};
}

// Performance counter ticks as nanoseconds, without overflow for any count
// a running machine reaches.
constexpr int64_t nanosecondsOfTicks(int64_t ticks, int64_t frequency) noexcept {
  if (frequency == 10'000'000) return ticks * 100;
  return ticks / frequency * 1'000'000'000 + ticks % frequency * 1'000'000'000 / frequency;
}

inline const int64_t kPerformanceFrequency = [] {
  LARGE_INTEGER f;
  ::QueryPerformanceFrequency(&f);
  return static_cast<int64_t>(f.QuadPart);
}();

inline int64_t monotonicNow() noexcept {
  LARGE_INTEGER ticks;
  ::QueryPerformanceCounter(&ticks);
  return nanosecondsOfTicks(ticks.QuadPart, kPerformanceFrequency);
}

// Inline and allocation-free: it sits right next to the send and the receive.
inline LocalReading readClock() noexcept {
  FILETIME wall;
  LARGE_INTEGER ticks;
  ::GetSystemTimePreciseAsFileTime(&wall);
  ::QueryPerformanceCounter(&ticks);
  const int64_t fileTime = static_cast<int64_t>((static_cast<uint64_t>(wall.dwHighDateTime) << 32) | wall.dwLowDateTime);
  return LocalReading{instantOfFileTime(fileTime), nanosecondsOfTicks(ticks.QuadPart, kPerformanceFrequency)};
}

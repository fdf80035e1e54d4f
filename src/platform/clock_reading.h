#pragma once

// platform: the system below everything else (clocks, files, console, sockets, resolver, timers), per system.

#include <cstdint>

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

// monotonicNow() and readClock(), from the system's clocks.
#include "clock_source.h"

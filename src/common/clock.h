#pragma once

#include <cstdint>

#include "clock_reading.h"
#include "duration.h"

// a − b by the wall clock, clamped to the Duration range.
Duration wallDifference(Instant a, Instant b);

// a − b by the monotonic clock.
inline Duration monotonicDifference(LocalReading a, LocalReading b) {
  return saturatingSub(Duration(a.monotonicNs), Duration(b.monotonicNs));
}

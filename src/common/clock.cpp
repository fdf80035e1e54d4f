#include "clock.h"

Duration wallDifference(Instant a, Instant b) {
  const Int128 seconds = static_cast<Int128>(a.unixSeconds) - b.unixSeconds;
  const Int128 nanos = static_cast<Int128>(a.nanoseconds) - b.nanoseconds;
  return clampToDuration(seconds * 1'000'000'000 + nanos);
}

#pragma once

#include <cstdint>

// Blocks until the monotonic clock reaches `monotonicNs`, however often the
// wait is woken early.
void sleepUntilMonotonic(int64_t monotonicNs);

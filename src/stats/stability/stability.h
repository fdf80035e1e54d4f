#pragma once

// The deviations of a phase record, as NIST SP 1065 defines them on phase
// data: x[i] the offset in nanoseconds at slot i of the meter's grid, τ0
// apart, with missing slots never closed up nor interpolated. A term that
// needs a missing sample is skipped and n counts the terms used; an MTIE
// window is judged on its present samples and needs two. Differences and
// sums are exact integers; each τ costs O(slots) and no storage per slot.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

constexpr int64_t kMissingPhase = std::numeric_limits<int64_t>::min();

struct Deviation {
  std::optional<double> value;  // none where n is 0
  size_t n = 0;
};

struct StabilityRow {
  size_t m = 0;
  double tau = 0;  // m·τ0, seconds
  Deviation adev, oadev, mdev;  // dimensionless
  Deviation tdev, mtie;         // seconds
};

// tau0: the slot, seconds.
StabilityRow stabilityAt(std::span<const int64_t> x, double tau0, size_t m);

// m = 1, 2, 4, … while 4m + 1 ≤ slots.
std::vector<size_t> octaves(size_t slots);

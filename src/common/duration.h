#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Wide enough for any sum or product of two 64-bit counts.
__extension__ using Int128 = __int128;

// A signed 64-bit count of nanoseconds. Arithmetic on it saturates at the
// ends of the range instead of wrapping.
using Duration = std::chrono::nanoseconds;

inline constexpr Duration kMaxDuration = Duration::max();
inline constexpr Duration kMinDuration = Duration::min();

// Clamps a wider count into the range of a Duration.
constexpr Duration clampToDuration(Int128 nanoseconds) {
  if (nanoseconds > static_cast<Int128>(kMaxDuration.count())) return kMaxDuration;
  if (nanoseconds < static_cast<Int128>(kMinDuration.count())) return kMinDuration;
  return Duration(static_cast<int64_t>(nanoseconds));
}

constexpr Duration saturatingAdd(Duration a, Duration b) {
  return clampToDuration(static_cast<Int128>(a.count()) + b.count());
}

constexpr Duration saturatingSub(Duration a, Duration b) {
  return clampToDuration(static_cast<Int128>(a.count()) - b.count());
}

// seconds × 10^9, clamped.
constexpr Duration secondsToDuration(int64_t seconds) {
  return clampToDuration(static_cast<Int128>(seconds) * 1'000'000'000);
}

// The exact mean of two durations, truncated toward zero; always fits.
constexpr Duration halfSum(Duration a, Duration b) {
  return Duration(static_cast<int64_t>((static_cast<Int128>(a.count()) + b.count()) / 2));
}

// "1h1m1.001s", "30.4ms", "1.5µs", "999ns", "0s": the unit follows the magnitude.
std::string durationText(Duration d);

// The inverse of durationText: every text it writes gives back its duration.
// Anything else gives nothing.
std::optional<Duration> parseDurationText(std::string_view text);

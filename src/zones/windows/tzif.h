#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zone_lookup.h"

// A POSIX TZ rule, as TZif footers carry it ("CET-1CEST,M3.5.0,M10.5.0/3"):
// the offsets east of UTC in seconds, and when daylight time starts and ends.
struct PosixZoneRule {
  struct Date {
    enum class Kind { Julian1, Julian0, MonthWeekDay } kind = Kind::MonthWeekDay;
    int day = 0;  // Jn: 1 to 365 (no Feb 29); n: 0 to 365
    int month = 0, week = 0, weekday = 0;  // Mm.w.d
    int64_t time = 7200;  // seconds after local midnight, may be negative or past 24 h
  };
  int64_t stdOffset = 0;
  std::optional<int64_t> dstOffset;  // none: no daylight time
  Date start, end;

  // The offset at an instant.
  int64_t offsetAt(int64_t unixSeconds) const;
  // The transitions of a year (Gregorian, UTC), in order: instant and the
  // offset from then on.
  std::vector<std::pair<int64_t, int64_t>> transitionsOf(int64_t year) const;
};

std::optional<PosixZoneRule> parsePosixZoneRule(std::string_view text);

// The IANA zone files' format (RFC 8536, versions 1 to 4): transitions and
// their offsets, and the footer's rule for the times beyond them.
class TzifZone {
 public:
  static std::expected<TzifZone, std::string> parse(std::string_view bytes);

  // Seconds east of UTC at an instant.
  int64_t offsetAt(int64_t unixSeconds) const;

  // What a local time (as seconds since the epoch, read as if UTC) names.
  LocalTimeLookup lookup(int64_t localSeconds) const;

 private:
  std::vector<int64_t> transitions_;
  std::vector<int64_t> offsetAfter_;  // offset from each transition on
  int64_t initialOffset_ = 0;          // before the first transition
  std::optional<PosixZoneRule> footer_;
};

#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "language.h"
#include "stability.h"
#include "trend.h"

// What --stability says of one server's phase record.
struct StabilityReport {
  std::string server;
  int64_t intervalSeconds = 0;
  uint64_t slots = 0, missingSlots = 0;
  Trend trend;
  std::vector<StabilityRow> rows;
};

// The table for people: the record, the trend, a row per τ (τ as the meter
// writes durations, n that of OADEV).
std::string stabilityTable(const StabilityReport& r, Language language);

// One JSON object; figures in seconds or dimensionless, null where none.
std::string stabilityJson(const StabilityReport& r);

// A header with the JSON rows' keys, then a row per τ; empty where none.
std::string stabilityCsv(const StabilityReport& r);

// Log–log: ADEV, OADEV and MDEV on the left axis, TDEV and MTIE (seconds) on
// the right, against τ, points marked.
std::string stabilitySvg(const StabilityReport& r, Language language);

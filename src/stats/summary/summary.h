#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "record.h"
#include "trend.h"

struct Distribution {
  int64_t min = 0, p1 = 0, p5 = 0, p50 = 0, p95 = 0, p99 = 0, max = 0;
  double mean = 0;
  std::optional<double> stddev;  // the sample one; needs two values
};

struct ServerSummary {
  std::string server;
  std::optional<UnixNanos> first, last;  // report times
  uint64_t reports = 0;
  std::optional<uint64_t> interleavedReports;  // when some report says whether it was interleaved
  std::array<uint64_t, 3> errors{};  // connect, send, read
  double availability = 0;
  Outage longestOutage;
  std::optional<Distribution> delay, offset;
  std::optional<double> trendPpm, trendPpmStderr;
  uint64_t keyExchangesMade = 0, keyExchangesFailed = 0;  // NTS
  std::optional<UnixNanos> certificateExpiry;             // the earliest the made ones name
  // The trend line: its offset at trendOrigin, in nanoseconds.
  UnixNanos trendOrigin = 0;
  double trendInterceptNs = 0;
};

// The figures of one server's record.
ServerSummary summarize(const ServerRecord& record);

// Nearest rank: the value at rank ⌈p·n/100⌉ of `sorted` (not empty).
int64_t nearestRank(const std::vector<int64_t>& sorted, int percent);

// min, percentiles, mean and sample standard deviation; `values` is sorted in
// place. Sums are kept wide enough for any count of 64-bit values.
Distribution distributionOf(std::vector<int64_t>& values);

// The least-squares slope of offset over time, in ppm, and its standard error.
Trend trendOf(const SampleStore& samples);

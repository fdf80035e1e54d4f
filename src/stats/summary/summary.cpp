#include "summary.h"

#include <algorithm>
#include <cmath>

int64_t nearestRank(const std::vector<int64_t>& sorted, int percent) {
  const auto n = static_cast<uint64_t>(sorted.size());
  const uint64_t rank = std::max<uint64_t>(1, (static_cast<uint64_t>(percent) * n + 99) / 100);
  return sorted[rank - 1];
}

Distribution distributionOf(std::vector<int64_t>& values) {
  std::sort(values.begin(), values.end());
  Distribution d;
  d.min = values.front();
  d.max = values.back();
  d.p1 = nearestRank(values, 1);
  d.p5 = nearestRank(values, 5);
  d.p50 = nearestRank(values, 50);
  d.p95 = nearestRank(values, 95);
  d.p99 = nearestRank(values, 99);
  Int128 sum = 0;
  for (const int64_t v : values) sum += v;
  const auto n = static_cast<long double>(values.size());
  const long double mean = static_cast<long double>(sum) / n;
  d.mean = static_cast<double>(mean);
  if (values.size() >= 2) {
    long double squares = 0;
    for (const int64_t v : values) {
      const long double delta = static_cast<long double>(v) - mean;
      squares += delta * delta;
    }
    d.stddev = static_cast<double>(std::sqrt(squares / (n - 1)));
  }
  return d;
}

Trend trendOf(const SampleStore& samples) {
  TrendFit fit;
  for (size_t i = 0; i < samples.size(); ++i) fit.add(samples[i].time, samples[i].offset);
  return fit.result();
}

ServerSummary summarize(const ServerRecord& r) {
  ServerSummary s;
  s.server = r.name;
  s.reports = r.reports.size();
  if (r.saysMode) s.interleavedReports = r.interleavedReports;
  s.errors = r.errors;
  const uint64_t all = s.reports + r.errors[0] + r.errors[1] + r.errors[2];
  s.availability = all == 0 ? 0 : static_cast<double>(s.reports) / static_cast<double>(all);
  s.longestOutage = r.longestOutage;
  s.keyExchangesMade = r.keyExchangesMade;
  s.keyExchangesFailed = r.keyExchangesFailed;
  s.certificateExpiry = r.certificateExpiry;
  if (s.reports == 0) return s;
  std::vector<int64_t> values(r.reports.size());
  UnixNanos first = r.reports[0].time, last = first;
  for (size_t i = 0; i < values.size(); ++i) {
    values[i] = r.reports[i].delay;
    first = std::min(first, r.reports[i].time);
    last = std::max(last, r.reports[i].time);
  }
  s.first = first;
  s.last = last;
  s.delay = distributionOf(values);
  for (size_t i = 0; i < values.size(); ++i) values[i] = r.reports[i].offset;
  s.offset = distributionOf(values);
  const Trend trend = trendOf(r.reports);
  s.trendPpm = trend.ppm;
  s.trendPpmStderr = trend.stderrPpm;
  s.trendOrigin = trend.origin;
  s.trendInterceptNs = trend.interceptNs;
  return s;
}

#include "compare.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int64_t kNanos = 1'000'000'000;

bool unsynchronised(const ServerFigures& f) { return f.li == 3 || f.stratum == 0 || f.stratum == 16; }

}  // namespace

ServerFigures clockFilter(const std::vector<WindowEntry>& entries, int64_t rootDelay, int64_t rootDispersion) {
  ServerFigures f;
  const WindowEntry* best = nullptr;
  for (const WindowEntry& e : entries) {
    if (!e.report) continue;
    if (f.reports++ == 0) {
      f.stratum = e.stratum;
      f.li = e.li;
      f.newest = e.time.value_or(0);
    }
    // Newest first: a later one wins a tie only by being strictly lower.
    if (best == nullptr || e.delay < best->delay) best = &e;
  }
  if (best == nullptr) return f;
  f.offset = best->offset;
  f.delay = best->delay;
  long double squares = 0;
  for (const WindowEntry& e : entries) {
    if (!e.report) continue;
    const long double d = static_cast<long double>(e.offset) - static_cast<long double>(f.offset);
    squares += d * d;
  }
  f.jitter = static_cast<int64_t>(std::llround(std::sqrt(squares / static_cast<long double>(f.reports))));
  f.distance = (static_cast<Int128>(f.delay) + rootDelay) / 2 + rootDispersion + f.jitter;
  return f;
}

Selection selectIntervals(const std::vector<std::pair<Int128, Int128>>& intervals) {
  Selection s;
  const size_t n = intervals.size();
  s.chosen.assign(n, false);
  // A largest set sharing a point shares the greatest of its low ends: trying
  // every low end finds them all.
  size_t largest = 0;
  std::vector<std::vector<bool>> sets;
  for (const auto& [point, unused] : intervals) {
    std::vector<bool> set(n, false);
    size_t size = 0;
    for (size_t j = 0; j < n; ++j) {
      if (intervals[j].first <= point && point <= intervals[j].second) {
        set[j] = true;
        ++size;
      }
    }
    if (size > largest) {
      largest = size;
      sets.assign(1, set);
    } else if (size == largest && std::find(sets.begin(), sets.end(), set) == sets.end()) {
      sets.push_back(set);
    }
  }
  if (sets.size() != 1 || 2 * largest <= n) return s;
  s.majority = true;
  s.chosen = sets.front();
  bool first = true;
  for (size_t j = 0; j < n; ++j) {
    if (!s.chosen[j]) continue;
    s.low = first ? intervals[j].first : std::max(s.low, intervals[j].first);
    s.high = first ? intervals[j].second : std::min(s.high, intervals[j].second);
    first = false;
  }
  return s;
}

CompareResult compareRecords(const std::vector<RecordWindow>& records, std::optional<int64_t> maxAge, UnixNanos now) {
  CompareResult result;
  std::vector<size_t> part;  // rows taking part
  std::vector<std::pair<Int128, Int128>> intervals;
  for (const RecordWindow& r : records) {
    CompareRow row{.record = r.record};
    if (r.problem || !r.window) {
      row.problem = r.problem.value_or("");
      result.rows.push_back(std::move(row));
      continue;
    }
    row.server = r.window->server;
    row.rootsKnown = r.rootDelay && r.rootDispersion;
    row.rootDelay = r.rootDelay.value_or(0);
    row.rootDispersion = r.rootDispersion.value_or(0);
    row.figures = clockFilter(r.window->entries, row.rootDelay, row.rootDispersion);
    const int64_t limit = maxAge.value_or(3 * r.window->intervalSeconds * kNanos);
    const Int128 age = static_cast<Int128>(now) - row.figures.newest;
    if (row.figures.reports == 0) {
      row.why = NoAnswer::NoReport;
    } else if (limit > 0 && age > limit) {
      row.why = NoAnswer::Stale;
      row.age = age > INT64_MAX ? INT64_MAX : static_cast<int64_t>(age) / 1'000'000 * 1'000'000;
      row.maxAge = limit;
    } else if (unsynchronised(row.figures)) {
      row.why = NoAnswer::Unsynchronised;
    } else if (row.figures.distance > kMostDistance) {
      row.why = NoAnswer::TooFar;
    } else {
      row.verdict = Verdict::NoMajority;
      part.push_back(result.rows.size());
      intervals.emplace_back(static_cast<Int128>(row.figures.offset) - row.figures.distance,
                             static_cast<Int128>(row.figures.offset) + row.figures.distance);
    }
    result.rows.push_back(std::move(row));
  }
  result.takingPart = part.size();
  const Selection s = selectIntervals(intervals);
  result.majority = s.majority;
  if (!s.majority) return result;
  const Consensus c{.offset = (s.low + s.high) / 2, .low = s.low, .high = s.high};
  result.consensus = c;
  for (size_t i = 0; i < part.size(); ++i) {
    CompareRow& row = result.rows[part[i]];
    row.verdict = s.chosen[i] ? Verdict::Truechimer : Verdict::Falseticker;
    ++(s.chosen[i] ? result.truechimers : result.falsetickers);
    const Int128 from = static_cast<Int128>(row.figures.offset) - c.offset;
    row.fromConsensus = static_cast<int64_t>(std::clamp<Int128>(from, INT64_MIN, INT64_MAX));
  }
  return result;
}

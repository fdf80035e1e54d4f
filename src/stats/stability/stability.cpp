#include "stability.h"

#include <algorithm>
#include <cmath>

#include "duration.h"

namespace {

bool missing(int64_t v) { return v == kMissingPhase; }

// x[i + 2m] − 2x[i + m] + x[i]; 0 when one of them is missing. Wide holds
// any sum of the terms a figure adds.
template <typename Wide>
Wide secondDifference(const int64_t* x, size_t i, size_t m) {
  const int64_t a = x[i], b = x[i + m], c = x[i + 2 * m];
  if (missing(a) || missing(b) || missing(c)) return 0;
  return static_cast<Wide>(c) - 2 * static_cast<Wide>(b) + a;
}

// Squares of whole nanoseconds summed in double: each term is exact to 53
// bits, and a sum of millions of them keeps 10 digits, more than any figure shows.
template <typename Wide>
double squared(Wide v) {
  const auto d = static_cast<double>(v);
  return d * d;
}

struct Sums {
  double squares = 0;
  size_t n = 0;
};

// ADEV's and OADEV's terms: the second differences at every slot, and at every m-th.
template <typename Wide>
std::pair<Sums, Sums> allanSums(const int64_t* x, size_t slots, size_t m) {
  Sums adev, oadev;
  for (size_t i = 0, phase = 0; i + 2 * m < slots; ++i, phase = phase + 1 == m ? 0 : phase + 1) {
    if (missing(x[i]) || missing(x[i + m]) || missing(x[i + 2 * m])) continue;
    const double d = squared(secondDifference<Wide>(x, i, m));
    oadev.squares += d;
    ++oadev.n;
    if (phase == 0) {
      adev.squares += d;
      ++adev.n;
    }
  }
  return {adev, oadev};
}

// MDEV's terms: term j sums the second differences at j … j+m−1, over
// x[j … j+3m−1]; slid one slot at a time, the sum is exact and counts as a
// term only where that stretch misses nothing.
template <typename Wide>
Sums modifiedSums(const int64_t* x, size_t slots, size_t m) {
  Wide sum = 0;
  size_t gaps = 0;
  for (size_t i = 0; i < m; ++i) sum += secondDifference<Wide>(x, i, m);
  for (size_t i = 0; i < 3 * m; ++i) gaps += missing(x[i]) ? 1 : 0;
  Sums out;
  for (size_t j = 0;; ++j) {
    if (gaps == 0) {
      out.squares += squared(sum);
      ++out.n;
    }
    if (j + 3 * m == slots) break;
    sum += secondDifference<Wide>(x, j + m, m) - secondDifference<Wide>(x, j, m);
    gaps += (missing(x[j + 3 * m]) ? 1 : 0) - (missing(x[j]) ? 1 : 0);
  }
  return out;
}

// Whether every sum of m second differences fits 64 bits: each is at most
// 2m times the record's range.
bool fitsNarrow(const int64_t* x, size_t slots, size_t m) {
  int64_t low = INT64_MAX, high = INT64_MIN;
  for (size_t i = 0; i < slots; ++i) {
    if (missing(x[i])) continue;
    low = std::min(low, x[i]);
    high = std::max(high, x[i]);
  }
  if (low > high) return true;
  const Int128 range = static_cast<Int128>(high) - low;
  return range * 2 * static_cast<Int128>(m) < (static_cast<Int128>(1) << 62);
}

// √(squares / (scale·n)), from nanoseconds to seconds.
Deviation deviation(double squares, size_t n, long double scale) {
  if (n == 0) return {};
  return {static_cast<double>(std::sqrt(static_cast<long double>(squares) / (scale * static_cast<long double>(n))) *
                              1e-9L),
          n};
}

// MTIE: the widest spread of the present samples of any m + 1 neighbours,
// and how many such windows hold two. Each window lies across two blocks of
// m + 1 slots: its part in the first is a suffix of it, kept as running
// extremes from the block's end; its part in the second a prefix, grown as
// the window slides (van Herk, Gil and Werman). Branch-free, O(slots), and
// 16 bytes per slot of one window.
Deviation maximumTimeIntervalError(const int64_t* x, size_t slots, size_t m) {
  const size_t w = m + 1;
  if (slots < w) return {};
  const auto present = [&](size_t i) -> size_t { return missing(x[i]) ? 0 : 1; };
  // A missing sample, INT64_MIN, is already no one's maximum; for the minimum it is made INT64_MAX.
  const auto low = [&](size_t i) { return missing(x[i]) ? INT64_MAX : x[i]; };
  std::vector<int64_t> suffixHigh(w), suffixLow(w);
  size_t inWindow = 0;
  for (size_t i = 0; i < w; ++i) inWindow += present(i);
  Int128 worst = 0;
  size_t judged = 0;
  for (size_t block = 0; block + w <= slots; block += w) {
    int64_t high = INT64_MIN, lowest = INT64_MAX;
    for (size_t i = block + w; i-- > block;) {
      high = std::max(high, x[i]);
      lowest = std::min(lowest, low(i));
      suffixHigh[i - block] = high;
      suffixLow[i - block] = lowest;
    }
    int64_t prefixHigh = INT64_MIN, prefixLow = INT64_MAX;
    for (size_t start = block; start < block + w && start + w <= slots; ++start) {
      if (start > 0) inWindow = inWindow + present(start + w - 1) - present(start - 1);
      if (inWindow >= 2) {
        const int64_t h = std::max(suffixHigh[start - block], prefixHigh);
        const int64_t l = std::min(suffixLow[start - block], prefixLow);
        worst = std::max(worst, static_cast<Int128>(h) - l);
        ++judged;
      }
      if (start + w < slots) {
        prefixHigh = std::max(prefixHigh, x[start + w]);
        prefixLow = std::min(prefixLow, low(start + w));
      }
    }
  }
  if (judged == 0) return {};
  return {static_cast<double>(static_cast<long double>(worst) * 1e-9L), judged};
}

}  // namespace

std::vector<size_t> octaves(size_t slots) {
  std::vector<size_t> out;
  for (size_t m = 1; 4 * m + 1 <= slots; m *= 2) out.push_back(m);
  return out;
}

StabilityRow stabilityAt(std::span<const int64_t> record, double tau0, size_t m) {
  StabilityRow row{.m = m, .tau = static_cast<double>(m) * tau0};
  const int64_t* x = record.data();
  const size_t slots = record.size();
  const long double tau = row.tau;
  if (m == 0) return row;
  const bool narrow = fitsNarrow(x, slots, m);
  if (slots >= 2 * m + 1) {
    const auto [adev, oadev] = narrow ? allanSums<int64_t>(x, slots, m) : allanSums<Int128>(x, slots, m);
    row.adev = deviation(adev.squares, adev.n, 2 * tau * tau);
    row.oadev = deviation(oadev.squares, oadev.n, 2 * tau * tau);
  }
  if (slots >= 3 * m) {
    const Sums sums = narrow ? modifiedSums<int64_t>(x, slots, m) : modifiedSums<Int128>(x, slots, m);
    const long double mm = static_cast<long double>(m);
    row.mdev = deviation(sums.squares, sums.n, 2 * mm * mm * tau * tau);
    if (row.mdev.value) row.tdev = {static_cast<double>(tau / std::sqrt(3.0L) * *row.mdev.value), sums.n};
  }
  row.mtie = maximumTimeIntervalError(x, slots, m);
  return row;
}

#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "language.h"
#include "log_time.h"

struct Trend {
  std::optional<double> ppm, stderrPpm;  // the slope needs two times, its error three samples
  UnixNanos origin = 0;                  // the first sample's time
  double interceptNs = 0;                // the line's offset at `origin`
  std::optional<double> residualRmsNs;   // of the offsets about the line; three samples
};

// The least-squares line of offset over time, fitted one sample at a time
// with Welford's updates in extended precision: no sample is kept, and every
// reader that feeds the same samples in the same order gets the same figures.
class TrendFit {
 public:
  void add(UnixNanos time, int64_t offsetNs);
  Trend result() const;

 private:
  uint64_t n_ = 0;
  UnixNanos origin_ = 0;
  long double meanT_ = 0, meanO_ = 0;  // time since origin_; offset
  long double sxx_ = 0, sxy_ = 0, syy_ = 0;
};

// The Trend line's value, as the summary and the stability table show it:
// the signed slope in ppm, its standard error and which clock gains, or that
// it needs more reports.
std::string trendText(std::optional<double> ppm, std::optional<double> stderrPpm, Language language);

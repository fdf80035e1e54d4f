#include "trend.h"

#include <cstdio>

#include <algorithm>
#include <cmath>

void TrendFit::add(UnixNanos time, int64_t offsetNs) {
  if (n_ == 0) origin_ = time;
  ++n_;
  // About the first time: sums of squares of 10^18 nanoseconds keep their digits.
  const long double t = static_cast<long double>(static_cast<Int128>(time) - origin_);
  const long double o = static_cast<long double>(offsetNs);
  const long double dt = t - meanT_, dof = o - meanO_;
  const long double count = static_cast<long double>(n_);
  meanT_ += dt / count;
  meanO_ += dof / count;
  sxx_ += dt * (t - meanT_);
  sxy_ += dt * (o - meanO_);
  syy_ += dof * (o - meanO_);
}

Trend TrendFit::result() const {
  Trend r;
  if (n_ < 2 || sxx_ <= 0) return r;
  const long double slope = sxy_ / sxx_;
  r.ppm = static_cast<double>(slope * 1e6L);
  r.origin = origin_;
  r.interceptNs = static_cast<double>(meanO_ - slope * meanT_);
  if (n_ >= 3) {
    const long double residuals = std::max(0.0L, syy_ - sxy_ * slope);
    const long double count = static_cast<long double>(n_);
    r.stderrPpm = static_cast<double>(std::sqrt(residuals / (count - 2) / sxx_) * 1e6L);
    r.residualRmsNs = static_cast<double>(std::sqrt(residuals / count));
  }
  return r;
}

namespace {

struct TrendWords {
  const char* gains;
  const char* loses;
  const char* notEnough;
};
constexpr TrendWords kEnglishTrend{"the server gains on this clock", "the server loses on this clock", "needs more reports"};
constexpr TrendWords kChineseTrend{"服务器比本机时钟走得快", "服务器比本机时钟走得慢", "报告不足"};

std::string fixed(double v, int decimals) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, v);
  return buffer;
}

}  // namespace

std::string trendText(std::optional<double> ppm, std::optional<double> stderrPpm, Language language) {
  const TrendWords& l = language == Language::Chinese ? kChineseTrend : kEnglishTrend;
  if (!ppm) return l.notEnough;
  // Appended: GCC 12 for Windows warns of an overlap in a chain.
  std::string trend = *ppm >= 0 ? "+" : "";
  trend += fixed(*ppm, 4);
  trend += " ppm";
  if (stderrPpm) trend += " ± " + fixed(*stderrPpm, 4);
  if (*ppm != 0) trend += std::string(" (") + (*ppm > 0 ? l.gains : l.loses) + ")";
  return trend;
}

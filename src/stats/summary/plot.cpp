/*
 * Draws the summary's SVG: one block per server, stacked kBlockHeight apart, each holding an
 * offset panel above a delay panel over the same time range. For each block, timeTicks aligns time
 * ticks in the display zone, axisFor and valueAxis choose value axes, and drawPanelFrame draws
 * both frames. drawSeries then reduces the reports to one min–max stroke per pixel column and
 * breaks the line at gaps found by gapsOf. The trend line, red error marks and a legend follow,
 * and writePlot hands the finished text to writeSvg.
 */
#include "plot.h"

#include <cctz/civil_time.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "duration.h"
#include "files.h"
#include "log_time.h"
#include "utf8.h"
#include "zone.h"

namespace {

constexpr int kWidth = 1000;
constexpr int kLeft = 90, kRight = 970;  // the plot area's columns
constexpr int kColumns = kRight - kLeft;
constexpr int kPanelHeight = 200;
// Title band, offset panel, gap with time labels, delay panel and legend band: 540 units per
// server.
constexpr int kBlockHeight = 40 + kPanelHeight + 40 + kPanelHeight + 60;
constexpr int64_t kNanos = 1'000'000'000;

struct Words {
  const char* offset;
  const char* delay;
  const char* time;
  const char* errors;
  const char* trend;
  const char* to;
};
constexpr Words kEnglishWords{"Offset", "Delay", "Time", "error lines", "trend", "to"};
constexpr Words kChineseWords{"偏移", "延迟", "时间", "错误行", "趋势", "至"};



// A value axis: unit and ticks chosen from the range in nanoseconds.
struct ValueAxis {
  double low, high;  // ns
  double step;       // ns
  double unit;       // ns per unit
  const char* unitName;
};

// Picks a display unit from the larger magnitude of the range, then a step from niceStep and
// bounds rounded outward to whole steps.
ValueAxis valueAxis(double low, double high) {
  // An empty or inverted range is padded by 10% of |low|, at least 1 ns, so 0..0 becomes −1..1 ns.
  if (!(high > low)) {
    const double pad = std::max(std::abs(low) * 0.1, 1.0);
    low -= pad;
    high += pad;
  }
  const double magnitude = std::max(std::abs(low), std::abs(high));
  ValueAxis a{};
  if (magnitude < 1e3) {
    a.unit = 1, a.unitName = "ns";
  } else if (magnitude < 1e6) {
    a.unit = 1e3, a.unitName = "µs";
  } else if (magnitude < 1e9) {
    a.unit = 1e6, a.unitName = "ms";
  } else {
    a.unit = 1e9, a.unitName = "s";
  }
  // Ticks step in nanoseconds; the unit only scales the labels.
  a.step = niceStep(low, high, 5);
  a.low = std::floor(low / a.step) * a.step;
  a.high = std::ceil(high / a.step) * a.step;
  return a;
}

// The label count of decimals is the fewest, up to 9, at which step/unit becomes an integer within
// 1e-6: a 250 ns step in µs is 0.25, so two decimals.
std::string tickLabel(double value, double step, double unit) {
  // Enough decimals to tell neighbouring ticks apart.
  const double scaled = step / unit;
  int decimals = 0;
  while (decimals < 9 && std::abs(scaled * std::pow(10, decimals) - std::round(scaled * std::pow(10, decimals))) > 1e-6) {
    ++decimals;
  }
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value / unit);
  // A value that rounds to zero from below would print "-0"; it is shown as 0.
  if (std::strcmp(buffer, "-0") == 0) return "0";
  return buffer;
}

// Time ticks: a step from a fixed list of round durations, aligned in the zone.
struct TimeTicks {
  int64_t step;  // seconds
  std::vector<UnixNanos> at;
  const char* format;
};

// Chooses the first step in the table at which the span holds at most 8 steps, or a year when none
// does, and picks a time format to match.
TimeTicks timeTicks(UnixNanos low, UnixNanos high, const DisplayZone& zone) {
  static constexpr int64_t kSteps[] = {1,     2,     5,     10,    15,     30,     60,      120,     300,
                                       600,   900,   1800,  3600,  7200,   10800,  21600,   43200,   86400,
                                       172800, 604800, 1209600, 2592000, 7776000, 15552000, 31536000};
  const double span = (static_cast<double>(high) - static_cast<double>(low)) / kNanos;
  TimeTicks t{kSteps[std::size(kSteps) - 1], {}, "%Y-%m-%d"};
  for (const int64_t step : kSteps) {
    if (span / static_cast<double>(step) <= 8) {
      t.step = step;
      break;
    }
  }
  // Under a minute shows seconds; under a day shows hours and minutes, with the date added once
  // the span reaches a day; from a day up, dates only.
  t.format = t.step < 60 ? "%H:%M:%S" : t.step < 86400 ? (span < 86400 ? "%H:%M" : "%m-%d %H:%M") : "%Y-%m-%d";
  // Floor division to whole seconds: −1.5 s gives −1 − 1 = −2, not −1.
  const auto seconds = [](UnixNanos x) { return x / kNanos - (x % kNanos < 0); };
  const cctz::civil_second epoch(1970, 1, 1, 0, 0, 0);
  // The first instant of the day in the zone that holds `s`.
  const auto dayStart = [&](int64_t s) {
    // Converts to local civil time, truncates to the day, and looks the local midnight back up,
    // taking the pre result where the zone's rules make it ambiguous or missing.
    const cctz::civil_day day(epoch + (s + utcOffsetAt(zone, s)));
    return lookupLocalTime(zone, cctz::civil_second(day) - epoch).pre;
  };
  // Align in local time: the first tick is a whole number of steps after
  // local midnight (whole days from a Monday for a week).
  const int64_t offset = utcOffsetAt(zone, seconds(low));
  // Rounds local time up to the next multiple of the step, then goes back to UTC: at UTC+8 with a
  // 3600 s step, 10:20 local gives a first tick at 11:00 local.
  int64_t local = seconds(low) + offset;
  int64_t first = (local / t.step + (local % t.step != 0)) * t.step - offset;
  // From a day up, the first tick is instead the local midnight after the day that holds low.
  if (t.step >= 86400) {
    const cctz::civil_day day = cctz::civil_day(epoch + local) + 1;
    first = lookupLocalTime(zone, cctz::civil_second(day) - epoch).pre;
  }
  // At most 40 ticks, and none past high; Int128 keeps the seconds-to-nanoseconds product from
  // overflowing.
  for (int64_t s = first; static_cast<Int128>(s) * kNanos <= high && t.at.size() < 40; s += t.step) {
    // Whole days in the zone, whatever its offset does.
    if (t.step >= 86400) s = dayStart(s);
    // A second that toUnixNanos cannot represent is skipped.
    if (const auto n = toUnixNanos(s, 0)) t.at.push_back(*n);
  }
  return t;
}

std::string formatTime(UnixNanos t, const char* format, const DisplayZone& zone) {
  return formatInZone(format, instantOf(t), zone);
}

// One pixel column's reports: its extreme values, the report indices where they occur, and its
// time span.
struct Column {
  bool used = false;
  int64_t min = 0, max = 0;
  size_t minIndex = 0, maxIndex = 0;
  UnixNanos firstTime = 0, lastTime = 0;
};

class Panel {
 public:
  Panel(int top, UnixNanos low, UnixNanos high) : top_(top), low_(low), high_(high) {}
  // Linear map of the time range onto kLeft..kRight; both ends are doubles, so a zero-width range
  // would divide by zero, which plotSvg avoids by widening.
  double x(UnixNanos t) const {
    return kLeft + (static_cast<double>(t) - static_cast<double>(low_)) /
                       (static_cast<double>(high_) - static_cast<double>(low_)) * kColumns;
  }
  // Truncates to a pixel and clamps, so times at or beyond the right edge fall into the last
  // column.
  int column(UnixNanos t) const { return std::clamp(static_cast<int>(x(t)) - kLeft, 0, kColumns - 1); }
  // Axis low maps to the panel's bottom and high to its top.
  double y(double v, const ValueAxis& a) const {
    return top_ + kPanelHeight - (v - a.low) / (a.high - a.low) * kPanelHeight;
  }
  int top() const { return top_; }

 private:
  int top_;
  UnixNanos low_, high_;
};

// The times where a gap of more than three intervals begins and ends.
std::vector<std::pair<UnixNanos, UnixNanos>> gapsOf(const ServerRecord& r, int64_t intervalNs) {
  // Report and error times are merged, since either shows the meter was running.
  std::vector<UnixNanos> times;
  times.reserve(r.reports.size() + r.errorTimes.size());
  for (size_t i = 0; i < r.reports.size(); ++i) times.push_back(r.reports[i].time);
  times.insert(times.end(), r.errorTimes.begin(), r.errorTimes.end());
  std::sort(times.begin(), times.end());
  std::vector<std::pair<UnixNanos, UnixNanos>> gaps;
  for (size_t i = 1; i < times.size(); ++i) {
    // More than three intervals between neighbours counts: with 64 s, a 200 s wait is a gap.
    // Int128 keeps the difference from overflowing.
    if (static_cast<Int128>(times[i]) - times[i - 1] > static_cast<Int128>(intervalNs) * 3) {
      gaps.emplace_back(times[i - 1], times[i]);
    }
  }
  return gaps;
}

int64_t intervalOf(const ServerRecord& r) {
  // A known interval is taken as is, converted to nanoseconds.
  if (r.intervalSeconds > 0) return secondsToDuration(r.intervalSeconds).count();
  std::vector<int64_t> steps;
  for (size_t i = 1; i < r.reports.size(); ++i) {
    steps.push_back(saturatingSub(Duration(r.reports[i].time), Duration(r.reports[i - 1].time)).count());
  }
  // Fewer than two reports leave no steps, and 10 s is assumed.
  if (steps.empty()) return 10 * kNanos;
  // The upper median of the steps between reports, at least 1 ns, so one long pause does not count
  // as the interval.
  std::nth_element(steps.begin(), steps.begin() + steps.size() / 2, steps.end());
  return std::max<int64_t>(steps[steps.size() / 2], 1);
}

void drawSeries(std::string& out, const ServerRecord& r, const Panel& panel, const ValueAxis& axis, bool delay,
                const std::vector<std::pair<UnixNanos, UnixNanos>>& gaps, const char* colour) {
  // Each report lands in its pixel column, which keeps only the extremes; the path then has at
  // most two points per column however many reports there are.
  std::vector<Column> columns(kColumns);
  for (size_t i = 0; i < r.reports.size(); ++i) {
    const Sample& s = r.reports[i];
    const int64_t v = delay ? s.delay : s.offset;
    Column& c = columns[static_cast<size_t>(panel.column(s.time))];
    if (!c.used) {
      c = Column{true, v, v, i, i, s.time, s.time};
      continue;
    }
    if (v < c.min) c.min = v, c.minIndex = i;
    if (v > c.max) c.max = v, c.maxIndex = i;
    c.firstTime = std::min(c.firstTime, s.time);
    c.lastTime = std::max(c.lastTime, s.time);
  }
  std::string path;
  bool open = false;
  UnixNanos previous = 0;
  size_t gap = 0;
  for (int col = 0; col < kColumns; ++col) {
    const Column& c = columns[static_cast<size_t>(col)];
    if (!c.used) continue;
    // The line restarts at the first column drawn and after any gap between the previous column's
    // last report and this column's first.
    bool broken = !open;
    // Gaps are in time order, as the columns are, so one forward pass of gap visits each gap once.
    while (gap < gaps.size() && gaps[gap].second <= c.firstTime) {
      if (gaps[gap].first >= previous) broken = true;
      ++gap;
    }
    const double xc = kLeft + col + 0.5;
    // The extreme that came first in the report order is drawn first, so the stroke follows the
    // order in which the values arrived.
    const bool minFirst = c.minIndex <= c.maxIndex;
    const double y1 = panel.y(static_cast<double>(minFirst ? c.min : c.max), axis);
    const double y2 = panel.y(static_cast<double>(minFirst ? c.max : c.min), axis);
    // Appended piece by piece: GCC 12 warns of an overlap in the chain.
    path += broken ? 'M' : 'L';
    path += svgNumber(xc);
    path += ',';
    path += svgNumber(y1);
    // A column with a single value adds just its point.
    if (c.min != c.max) {
      path += 'L';
      path += svgNumber(xc);
      path += ',';
      path += svgNumber(y2);
    }
    open = true;
    previous = c.lastTime;
  }
  if (!path.empty()) {
    out += "<path d=\"" + path + "\" fill=\"none\" stroke=\"" + colour +
           "\" stroke-width=\"1.2\" stroke-linejoin=\"round\"/>\n";
  }
}

void drawPanelFrame(std::string& out, const Panel& panel, const ValueAxis& axis, const TimeTicks& ticks,
                    const std::string& title, const DisplayZone& zone, bool timeLabels) {
  const int top = panel.top();
  out += "<rect x=\"" + std::to_string(kLeft) + "\" y=\"" + std::to_string(top) + "\" width=\"" +
         std::to_string(kColumns) + "\" height=\"" + std::to_string(kPanelHeight) +
         "\" fill=\"#ffffff\" stroke=\"#888888\"/>\n";
  // The half-step slack keeps the top tick despite the rounding the repeated addition builds up.
  for (double v = axis.low; v <= axis.high + axis.step / 2; v += axis.step) {
    const std::string y = svgNumber(panel.y(v, axis));
    out += "<line x1=\"" + std::to_string(kLeft) + "\" x2=\"" + std::to_string(kRight) + "\" y1=\"" + y +
           "\" y2=\"" + y + "\" stroke=\"" + (std::abs(v) < axis.step / 2 ? "#999999" : "#e4e4e4") + "\"/>\n";
    out += "<text x=\"" + std::to_string(kLeft - 6) + "\" y=\"" + svgNumber(panel.y(v, axis) + 4) +
           "\" text-anchor=\"end\">" + tickLabel(v, axis.step, axis.unit) + "</text>\n";
  }
  for (const UnixNanos t : ticks.at) {
    const std::string x = svgNumber(panel.x(t));
    out += "<line x1=\"" + x + "\" x2=\"" + x + "\" y1=\"" + std::to_string(top) + "\" y2=\"" +
           std::to_string(top + kPanelHeight) + "\" stroke=\"#eeeeee\"/>\n";
    // Only the delay panel prints time labels; the offset panel above shares the same ticks and
    // shows only their lines.
    if (timeLabels) {
      out += "<text x=\"" + x + "\" y=\"" + std::to_string(top + kPanelHeight + 16) + "\" text-anchor=\"middle\">" +
             xmlText(formatTime(t, ticks.format, zone)) + "</text>\n";
    }
  }
  out += "<text x=\"18\" y=\"" + std::to_string(top + kPanelHeight / 2) + "\" transform=\"rotate(-90 18 " +
         std::to_string(top + kPanelHeight / 2) + ")\" text-anchor=\"middle\">" + xmlText(title) + " (" +
         axis.unitName + ")</text>\n";
}

// The range of offsets or delays; with no reports it stays 0..0, which valueAxis pads.
ValueAxis axisFor(const ServerRecord& r, bool delay, const ServerSummary& s, UnixNanos low, UnixNanos high) {
  double lo = 0, hi = 0;
  if (r.reports.size() > 0) {
    lo = hi = static_cast<double>(delay ? r.reports[0].delay : r.reports[0].offset);
    for (size_t i = 0; i < r.reports.size(); ++i) {
      const double v = static_cast<double>(delay ? r.reports[i].delay : r.reports[i].offset);
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
  }
  // For offsets the trend line at both ends of the time range is included, so the dashed trend
  // stays inside the panel.
  if (!delay && s.trendPpm) {
    for (const UnixNanos t : {low, high}) {
      const double v = s.trendInterceptNs +
                       *s.trendPpm * 1e-6 * (static_cast<double>(t) - static_cast<double>(s.trendOrigin));
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
  }
  return valueAxis(lo, hi);
}

}  // namespace

std::string plotSvg(const std::vector<ServerRecord>& servers, const std::vector<ServerSummary>& summaries,
                    Language language, const DisplayZone& zone) {
  const Words& w = language == Language::Chinese ? kChineseWords : kEnglishWords;
  // At least one block high, so the SVG is valid even with no servers.
  const int height = std::max<int>(1, static_cast<int>(servers.size())) * kBlockHeight;
  std::string out;
  out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(kWidth) + "\" height=\"" +
         std::to_string(height) + "\" viewBox=\"0 0 " + std::to_string(kWidth) + " " + std::to_string(height) +
         "\" font-family=\"sans-serif\" font-size=\"11\">\n";
  out += "<rect width=\"100%\" height=\"100%\" fill=\"#fafafa\"/>\n";
  for (size_t i = 0; i < servers.size(); ++i) {
    const ServerRecord& r = servers[i];
    const ServerSummary& s = summaries[i];
    const int top = static_cast<int>(i) * kBlockHeight;
    // The time range spans reports and error lines alike; with neither, low stays above high and
    // falls back to 0..0.
    UnixNanos low = INT64_MAX, high = INT64_MIN;
    for (size_t k = 0; k < r.reports.size(); ++k) {
      low = std::min(low, r.reports[k].time);
      high = std::max(high, r.reports[k].time);
    }
    for (const UnixNanos t : r.errorTimes) {
      low = std::min(low, t);
      high = std::max(high, t);
    }
    if (low > high) low = high = 0;
    // A range under a minute is widened by 30 s each way, which also gives an empty or
    // single-instant record a nonzero width.
    if (static_cast<Int128>(high) - low < 60 * kNanos) {
      low = saturatingSub(Duration(low), Duration(30 * kNanos)).count();
      high = saturatingAdd(Duration(high), Duration(30 * kNanos)).count();
    }
    std::string title = escapeInvalidUtf8(r.name);
    if (s.first) {
      // The zone date-time is cut to its first 19 characters, and the record's length follows in
      // brackets.
      title += "  " + zoneDateTime(*s.first, zone).substr(0, 19) + " " + w.to + " " +
               zoneDateTime(*s.last, zone).substr(0, 19) + " (" +
               durationText(saturatingSub(Duration(*s.last), Duration(*s.first))) + ")";
    }
    out += "<text x=\"" + std::to_string(kLeft) + "\" y=\"" + std::to_string(top + 26) +
           "\" font-size=\"15\" font-weight=\"bold\">" + xmlText(title) + "</text>\n";
    const TimeTicks ticks = timeTicks(low, high, zone);
    // Both panels share low and high, so pixel columns line up and error marks can use the offset
    // panel's columns for both.
    const Panel offsetPanel(top + 40, low, high), delayPanel(top + 40 + kPanelHeight + 40, low, high);
    const ValueAxis offsetAxis = axisFor(r, false, s, low, high), delayAxis = axisFor(r, true, s, low, high);
    drawPanelFrame(out, offsetPanel, offsetAxis, ticks, w.offset, zone, false);
    drawPanelFrame(out, delayPanel, delayAxis, ticks, w.delay, zone, true);
    const auto gaps = gapsOf(r, intervalOf(r));
    drawSeries(out, r, offsetPanel, offsetAxis, false, gaps, "#1f5fbf");
    drawSeries(out, r, delayPanel, delayAxis, true, gaps, "#2a8a3a");
    // The trend is drawn across the whole range, from intercept and slope at trendOrigin, in
    // nanoseconds.
    if (s.trendPpm) {
      const auto at = [&](UnixNanos t) {
        return s.trendInterceptNs +
               *s.trendPpm * 1e-6 * (static_cast<double>(t) - static_cast<double>(s.trendOrigin));
      };
      out += "<line x1=\"" + svgNumber(offsetPanel.x(low)) + "\" y1=\"" + svgNumber(offsetPanel.y(at(low), offsetAxis)) +
             "\" x2=\"" + svgNumber(offsetPanel.x(high)) + "\" y2=\"" + svgNumber(offsetPanel.y(at(high), offsetAxis)) +
             "\" stroke=\"#d07000\" stroke-width=\"1.5\" stroke-dasharray=\"6 4\"/>\n";
    }
    // Error lines: a red mark on the time axis of each panel, one per column.
    std::vector<bool> marked(kColumns);
    std::string marks;
    // marked keeps one error mark per pixel column, so many errors close together add no extra
    // path.
    for (const UnixNanos t : r.errorTimes) {
      const int col = offsetPanel.column(t);
      if (marked[static_cast<size_t>(col)]) continue;
      marked[static_cast<size_t>(col)] = true;
      const std::string x = std::to_string(kLeft + col);
      for (const Panel* p : {&offsetPanel, &delayPanel}) {
        const int bottom = p->top() + kPanelHeight;
        marks += "M" + x + "," + std::to_string(bottom) + "v-8";
      }
    }
    if (!marks.empty()) out += "<path d=\"" + marks + "\" stroke=\"#d02020\" stroke-width=\"1\"/>\n";
    // Legend and axis title.
    const int legend = top + 40 + 2 * kPanelHeight + 40 + 36;
    out += "<text x=\"" + std::to_string((kLeft + kRight) / 2) + "\" y=\"" + std::to_string(legend) +
           "\" text-anchor=\"middle\">" + xmlText(std::string(w.time) + " (" + zoneName(zone) + ")") + "</text>\n";
    out += "<line x1=\"" + std::to_string(kLeft) + "\" x2=\"" + std::to_string(kLeft + 20) + "\" y1=\"" +
           std::to_string(legend + 12) + "\" y2=\"" + std::to_string(legend + 12) +
           "\" stroke=\"#d07000\" stroke-width=\"1.5\" stroke-dasharray=\"6 4\"/>\n";
    // The trend legend entry is always drawn; its ppm value, with an explicit sign, only when a
    // trend exists.
    std::string trendText = w.trend;
    if (s.trendPpm) {
      char buffer[64];
      std::snprintf(buffer, sizeof buffer, " %+.4f ppm", *s.trendPpm);
      trendText += buffer;
    }
    out += "<text x=\"" + std::to_string(kLeft + 26) + "\" y=\"" + std::to_string(legend + 16) + "\">" +
           xmlText(trendText) + "</text>\n";
    out += "<path d=\"M" + std::to_string(kLeft + 200) + "," + std::to_string(legend + 18) +
           "v-8\" stroke=\"#d02020\"/>\n";
    out += "<text x=\"" + std::to_string(kLeft + 206) + "\" y=\"" + std::to_string(legend + 16) + "\">" +
           xmlText(w.errors) + "</text>\n";
  }
  out += "</svg>\n";
  return out;
}

// Builds the whole figure in memory and returns writeSvg's result, an engaged optional being the
// problem to report.
std::optional<std::string> writePlot(const std::string& path, const std::vector<ServerRecord>& servers,
                                     const std::vector<ServerSummary>& summaries, Language language,
                                     const DisplayZone& zone) {
  return writeSvg(path, plotSvg(servers, summaries, language, zone));
}


/*
 * Turns a StabilityReport into four outputs: a fixed-width table in English or Chinese, an ordered
 * JSON object, CSV with CRLF line ends, and a log–log SVG figure. The table, JSON and CSV each
 * walk report.rows once and print the five deviations of every row in the fixed order ADEV, OADEV,
 * MDEV, TDEV, MTIE, with τ in whole seconds as interval times m. The SVG first scans the rows for
 * the decades spanned by τ and by each axis's positive values. It then draws the frame, grids,
 * ticks and axis titles, and finally a line, its markers and a legend entry per series. The
 * functions share no state; each builds its text and returns it.
 */
#include "stability_output.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "catalogue.h"
#include "duration.h"
#include "json_text.h"
#include "svg.h"
#include "trend.h"
#include "utf8.h"

namespace {

// Interface words for the table, filled by aggregate initialisation, so kEnglish and kChinese must
// list their strings in this field order.
struct StabilityTexts {
  const char* server;
  const char* interval;
  const char* slots;
  const char* missing;
  const char* trend;
  const char* residual;
  const char* notEnough;
  const char* fewSlots;
  const char* seconds;  // the unit after TDEV and MTIE
};

constexpr StabilityTexts kEnglish{"Server", "Interval", "Slots", "Missing slots", "Trend", "Residual RMS",
                                  "needs more reports", "Deviations need at least 5 slots.", " (s)"};
constexpr StabilityTexts kChinese{"服务器", "间隔", "时隙", "缺失时隙", "趋势", "残差均方根", "报告不足",
                                  "偏差至少需要 5 个时隙。", "（秒）"};

// Any language other than Chinese gets the English texts.
const StabilityTexts& textsOf(Language l) { return l == Language::Chinese ? kChinese : kEnglish; }

// τ in whole seconds for a row: the interval times the row's multiple m, e.g. 64 s and m = 4 give
// 256. It is computed in int64_t rather than taken from row.tau, so every output prints an
// integer.
int64_t tauSeconds(const StabilityReport& r, const StabilityRow& row) {
  return r.intervalSeconds * static_cast<int64_t>(row.m);
}

// Four digits after the point in exponent form, e.g. 1.2345e-11; a dash where the deviation has no
// value.
std::string scientific(const Deviation& d) {
  if (!d.value) return "-";
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.4e", *d.value);
  return buffer;
}

// The shortest text that reads back as the same double.
std::string shortest(double v) {
  // std::to_chars without a precision writes the shortest form that parses back to the same
  // double. On an error code the result is empty, which the CSV shows the same way as an absent
  // value.
  char buffer[32];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
  return ec == std::errc() ? std::string(buffer, end) : std::string();
}

// Words of the figure; title and record are printf-style patterns that fillFormat fills with the
// server, then with the interval text and the two counts.
struct PlotWords {
  const char* title;   // around the server
  const char* record;  // the interval, slots and missing slots
  const char* tau;
  const char* left;
  const char* right;
  const char* none;
};
constexpr PlotWords kEnglishPlot{"Stability of %s", "τ0 %s, %d slots, %d missing", "τ (s)", "ADEV, OADEV, MDEV", "TDEV, MTIE (s)",
                                 "No figure: too few slots."};
constexpr PlotWords kChinesePlot{"%s 的稳定度", "τ0 %s，%d 个时隙，缺失 %d 个", "τ（秒）", "ADEV、OADEV、MDEV", "TDEV、MTIE（秒）",
                                 "没有数值: 时隙太少。"};

// Canvas size and the plot frame in SVG user units; every position in stabilitySvg is derived from
// these.
constexpr int kPlotWidth = 1000, kPlotHeight = 600;
constexpr int kPlotLeft = 100, kPlotRight = 880, kPlotTop = 60, kPlotBottom = 480;


// "10⁻⁹": a power of ten as an axis names it.
std::string powerOfTen(int exponent) {
  static constexpr const char* kDigits[] = {"⁰", "¹", "²", "³", "⁴", "⁵", "⁶", "⁷", "⁸", "⁹"};
  std::string digits;
  // Digits are prepended from least significant up, and the empty() test makes exponent 0 still
  // yield one digit. For -12: e = 12 gives "²", e = 1 gives "¹²", so the result is "10⁻¹²". Each
  // entry is a multi-byte UTF-8 string, inserted whole.
  for (int e = std::abs(exponent); digits.empty() || e > 0; e /= 10) digits.insert(0, kDigits[e % 10]);
  return std::string("10") + (exponent < 0 ? "⁻" : "") + digits;
}

// Whole decades around the positive values; one at least.
struct Decades {
  int low = 0, high = 1;
  // Maps log10(v) linearly from [low, high] onto [from, to]; from may exceed to. For low = -12,
  // high = -9, v = 1e-10, from 480 and to 60: (−10+12)/3 = 2/3 of the way, so y = 480 − 280 = 200.
  double at(double v, int from, int to) const {
    return from + (std::log10(v) - low) / (high - low) * (to - from);
  }
};
// Each value's floor and ceiling of log10 widen the range, so every positive value lies within
// whole decades.
Decades decadesOf(const std::vector<double>& values) {
  Decades d;
  bool any = false;
  for (const double v : values) {
    // Zero, negatives, NaN and infinities are skipped, since none has a place on a log axis.
    if (!(v > 0) || !std::isfinite(v)) continue;
    const int low = static_cast<int>(std::floor(std::log10(v))), high = static_cast<int>(std::ceil(std::log10(v)));
    d.low = any ? std::min(d.low, low) : low;
    d.high = any ? std::max(d.high, high) : high;
    any = true;
  }
  // A value that is an exact power of ten gives floor = ceil; widening to one decade keeps at()
  // from dividing by zero. With no usable value the range stays at 10⁰ to 10¹.
  if (d.high <= d.low) d.high = d.low + 1;
  return d;
}

// A marker of each series' own shape, centred on (x, y).
std::string marker(int shape, double x, double y, const char* colour) {
  // Shapes 0 to 3 are a filled circle, square, triangle and diamond, each about 7 to 9 units
  // across.
  const std::string cx = svgNumber(x), cy = svgNumber(y);
  switch (shape) {
    case 0:
      return "<circle cx=\"" + cx + "\" cy=\"" + cy + "\" r=\"3.5\" fill=\"" + colour + "\"/>\n";
    case 1:
      return "<rect x=\"" + svgNumber(x - 3.5) + "\" y=\"" + svgNumber(y - 3.5) +
             "\" width=\"7\" height=\"7\" fill=\"" + colour + "\"/>\n";
    case 2:
      return "<path d=\"M" + cx + "," + svgNumber(y - 4.5) + "l4,7.5h-8z\" fill=\"" + colour + "\"/>\n";
    case 3:
      return "<path d=\"M" + cx + "," + svgNumber(y - 4.5) + "l4.5,4.5l-4.5,4.5l-4.5,-4.5z\" fill=\"" + colour +
             "\"/>\n";
  }
  // Any other shape, as the fifth series gets, is an X drawn as a stroke rather than a fill.
  return "<path d=\"M" + svgNumber(x - 4) + "," + svgNumber(y - 4) + "l8,8m0,-8l-8,8\" stroke=\"" + colour +
         "\" stroke-width=\"2\"/>\n";
}

}  // namespace

std::string stabilityTable(const StabilityReport& r, Language language) {
  const StabilityTexts& t = textsOf(language);
  // Labels are padded to 18 columns; each figure column is 13 wide, τ 12 and n 10.
  constexpr size_t kLabel = 18, kColumn = 13;
  std::string out = std::string(t.server) + ": " + escapeInvalidUtf8(r.server) + "\n";
  const auto row = [&](const char* label, const std::string& value) {
    out += "  " + padRight(std::string(label) + ": ", kLabel) + value + "\n";
  };
  // An interval that is zero or negative prints as a dash.
  row(t.interval, r.intervalSeconds > 0 ? durationText(secondsToDuration(r.intervalSeconds)) : "-");
  row(t.slots, std::to_string(r.slots));
  row(t.missing, std::to_string(r.missingSlots));
  row(t.trend, trendText(r.trend.ppm, r.trend.stderrPpm, language));
  // The residual RMS is rounded to whole nanoseconds and clamped into a Duration before it is
  // written as a duration.
  row(t.residual, r.trend.residualRmsNs
                      ? durationText(clampToDuration(static_cast<Int128>(std::nearbyint(*r.trend.residualRmsNs))))
                      : t.notEnough);
  // With no rows the table ends after the record lines and prints no column header.
  if (r.rows.empty()) {
    out += "  " + std::string(t.fewSlots) + "\n";
    return out;
  }
  std::string head = "  " + padLeft("τ", 12) + padLeft("n", 10);
  for (const char* name : {"ADEV", "OADEV", "MDEV"}) head += padLeft(name, kColumn);
  for (const char* name : {"TDEV", "MTIE"}) head += padLeft(std::string(name) + t.seconds, kColumn);
  out += head + "\n";
  for (const StabilityRow& s : r.rows) {
    // One n column serves the row, taken from OADEV; the other figures may have used fewer terms.
    std::string line = "  " + padLeft(durationText(secondsToDuration(tauSeconds(r, s))), 12) +
                       padLeft(std::to_string(s.oadev.n), 10);
    for (const Deviation* d : {&s.adev, &s.oadev, &s.mdev, &s.tdev, &s.mtie}) line += padLeft(scientific(*d), kColumn);
    out += line + "\n";
  }
  return out;
}

std::string stabilityJson(const StabilityReport& r) {
  using json = nlohmann::ordered_json;
  // Absent values become JSON null rather than being left out, so every row has the same keys.
  const auto number = [](const std::optional<double>& v) { return v ? json(*v) : json(nullptr); };
  json rows = json::array();
  for (const StabilityRow& s : r.rows) {
    json j;
    j["tau_s"] = tauSeconds(r, s);
    j["m"] = s.m;
    for (const auto& [key, d] : {std::pair{"adev", &s.adev}, std::pair{"oadev", &s.oadev}, std::pair{"mdev", &s.mdev},
                                 std::pair{"tdev", &s.tdev}, std::pair{"mtie", &s.mtie}}) {
      j[key] = number(d->value);
      j[std::string(key) + "_n"] = d->n;
    }
    rows.push_back(std::move(j));
  }
  json top;
  top["server"] = escapeInvalidUtf8(r.server);
  top["interval_s"] = r.intervalSeconds;
  top["slots"] = r.slots;
  top["missing_slots"] = r.missingSlots;
  top["trend_ppm"] = number(r.trend.ppm);
  top["trend_ppm_stderr"] = number(r.trend.stderrPpm);
  // The residual is stored in nanoseconds and divided by 1e9 here to give seconds like the other
  // figures.
  top["residual_rms_s"] = r.trend.residualRmsNs ? json(*r.trend.residualRmsNs / 1e9) : json(nullptr);
  top["rows"] = std::move(rows);
  return spacedJson(top) + "\n";
}

std::string stabilityCsv(const StabilityReport& r) {
  // The header is written even when there are no rows.
  std::string out = "tau_s,m,adev,adev_n,oadev,oadev_n,mdev,mdev_n,tdev,tdev_n,mtie,mtie_n\r\n";
  for (const StabilityRow& s : r.rows) {
    out += std::to_string(tauSeconds(r, s)) + "," + std::to_string(s.m);
    for (const Deviation* d : {&s.adev, &s.oadev, &s.mdev, &s.tdev, &s.mtie}) {
      out += ",";
      // An absent value leaves its field empty while its count is still written, so every row has
      // twelve fields.
      if (d->value) out += shortest(*d->value);
      // Appended: GCC 12 for Windows warns of an overlap in a chain.
      out += ',';
      out += std::to_string(d->n);
    }
    out += "\r\n";
  }
  return out;
}

std::string stabilitySvg(const StabilityReport& r, Language language) {
  // Any language other than Chinese gets the English words.
  const PlotWords& w = language == Language::Chinese ? kChinesePlot : kEnglishPlot;
  struct Series {
    const char* name;
    Deviation StabilityRow::*figure;
    bool right;
    const char* colour;
  };
  // Left-axis series are the dimensionless ones and right-axis series are in seconds; the order
  // fixes both the marker shape and the legend position.
  static constexpr Series kSeries[] = {{"ADEV", &StabilityRow::adev, false, "#1f5fbf"},
                                       {"OADEV", &StabilityRow::oadev, false, "#2a8a3a"},
                                       {"MDEV", &StabilityRow::mdev, false, "#d07000"},
                                       {"TDEV", &StabilityRow::tdev, true, "#8a2ab0"},
                                       {"MTIE", &StabilityRow::mtie, true, "#d02020"}};
  std::vector<double> taus, leftValues, rightValues;
  // First pass: collect the values each axis will show, and the τ of each row that has something
  // to draw.
  for (const StabilityRow& row : r.rows) {
    bool any = false;
    for (const Series& s : kSeries) {
      const Deviation& d = row.*s.figure;
      // Only positive values can sit on a log axis; zero or an absent value drops the point.
      if (!d.value || !(*d.value > 0)) continue;
      (s.right ? rightValues : leftValues).push_back(*d.value);
      any = true;
    }
    // A row adds its τ only if at least one of its figures will be drawn, so the x range covers
    // plotted points only.
    if (any) taus.push_back(row.tau);
  }
  const Decades x = decadesOf(taus), left = decadesOf(leftValues), right = decadesOf(rightValues);
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(kPlotWidth) + "\" height=\"" +
         std::to_string(kPlotHeight) + "\" viewBox=\"0 0 " + std::to_string(kPlotWidth) + " " +
         std::to_string(kPlotHeight) + "\" font-family=\"sans-serif\" font-size=\"12\">\n";
  out += "<rect width=\"100%\" height=\"100%\" fill=\"#fafafa\"/>\n";
  std::string title = fillFormat(w.title, {escapeInvalidUtf8(r.server)});
  // The interval, slot and missing-slot part is added only when the interval is known.
  if (r.intervalSeconds > 0) {
    title += " · " + fillFormat(w.record, {durationText(secondsToDuration(r.intervalSeconds)),
                                          static_cast<int64_t>(r.slots), static_cast<int64_t>(r.missingSlots)});
  }
  out += "<text x=\"" + std::to_string(kPlotLeft) + "\" y=\"32\" font-size=\"16\" font-weight=\"bold\">" +
         xmlText(title) + "</text>\n";
  out += "<rect x=\"" + std::to_string(kPlotLeft) + "\" y=\"" + std::to_string(kPlotTop) + "\" width=\"" +
         std::to_string(kPlotRight - kPlotLeft) + "\" height=\"" + std::to_string(kPlotBottom - kPlotTop) +
         "\" fill=\"#ffffff\" stroke=\"#888888\"/>\n";
  // Grid and labels at each power of ten.
  std::string grid;
  // One vertical grid line and label per decade from x.low to x.high inclusive, so both frame
  // edges get a label.
  for (int e = x.low; e <= x.high; ++e) {
    const std::string at = svgNumber(x.at(std::pow(10.0, e), kPlotLeft, kPlotRight));
    grid += "M" + at + "," + std::to_string(kPlotTop) + "V" + std::to_string(kPlotBottom);
    out += "<text x=\"" + at + "\" y=\"" + std::to_string(kPlotBottom + 18) + "\" text-anchor=\"middle\">" +
           powerOfTen(e) + "</text>\n";
  }
  // Only the left axis draws horizontal grid lines; its mapping runs from bottom to top, so larger
  // values sit higher.
  for (int e = left.low; e <= left.high; ++e) {
    const std::string at = svgNumber(left.at(std::pow(10.0, e), kPlotBottom, kPlotTop));
    grid += "M" + std::to_string(kPlotLeft) + "," + at + "H" + std::to_string(kPlotRight);
    out += "<text x=\"" + std::to_string(kPlotLeft - 6) + "\" y=\"" + at + "\" dy=\"4\" text-anchor=\"end\">" +
           powerOfTen(e) + "</text>\n";
  }
  // The right axis gets short outward ticks and labels but no grid, so its lines do not cross the
  // left axis's grid.
  for (int e = right.low; e <= right.high; ++e) {
    const std::string at = svgNumber(right.at(std::pow(10.0, e), kPlotBottom, kPlotTop));
    out += "<path d=\"M" + std::to_string(kPlotRight) + "," + at + "h5\" stroke=\"#888888\"/>\n";
    out += "<text x=\"" + std::to_string(kPlotRight + 8) + "\" y=\"" + at + "\" dy=\"4\">" + powerOfTen(e) +
           "</text>\n";
  }
  out += "<path d=\"" + grid + "\" stroke=\"#e4e4e4\" stroke-width=\"1\"/>\n";
  // Ticks at 2 … 9 within each decade, inside the frame.
  std::string minor;
  // Minor ticks at 2·10ᵉ to 9·10ᵉ stop before the top decade, which keeps them inside the frame.
  for (int e = x.low; e < x.high; ++e) {
    for (int k = 2; k <= 9; ++k) {
      // Appended: GCC 12 for Windows warns of an overlap in a chain.
      minor += 'M';
      minor += svgNumber(x.at(k * std::pow(10.0, e), kPlotLeft, kPlotRight));
      minor += ',';
      minor += std::to_string(kPlotBottom);
      minor += "v-5";
    }
  }
  // The same minor ticks for each value axis, pointing into the frame from its own edge.
  for (const auto& [axis, edge, inward] : {std::tuple{&left, kPlotLeft, "h5"}, std::tuple{&right, kPlotRight, "h-5"}}) {
    for (int e = axis->low; e < axis->high; ++e) {
      for (int k = 2; k <= 9; ++k) {
        minor += 'M';
        minor += std::to_string(edge);
        minor += ',';
        minor += svgNumber(axis->at(k * std::pow(10.0, e), kPlotBottom, kPlotTop));
        minor += inward;
      }
    }
  }
  out += "<path d=\"" + minor + "\" stroke=\"#888888\" stroke-width=\"1\"/>\n";
  const int middle = (kPlotTop + kPlotBottom) / 2;
  out += "<text x=\"" + std::to_string((kPlotLeft + kPlotRight) / 2) + "\" y=\"" +
         std::to_string(kPlotBottom + 40) + "\" text-anchor=\"middle\">" + xmlText(w.tau) + "</text>\n";
  out += "<text transform=\"translate(30," + std::to_string(middle) + ") rotate(-90)\" text-anchor=\"middle\">" +
         xmlText(w.left) + "</text>\n";
  out += "<text transform=\"translate(" + std::to_string(kPlotWidth - 30) + "," + std::to_string(middle) +
         ") rotate(90)\" text-anchor=\"middle\">" + xmlText(w.right) + "</text>\n";
  // When nothing is plottable the frame and axes are still drawn, over the default 1 to 10
  // decades, with a note in the middle.
  if (taus.empty()) {
    out += "<text x=\"" + std::to_string((kPlotLeft + kPlotRight) / 2) + "\" y=\"" + std::to_string(middle) +
           "\" text-anchor=\"middle\" fill=\"#666666\">" + xmlText(w.none) + "</text>\n";
  }
  // shape and legend advance with each series, so a series' markers and its legend entry always
  // match.
  int shape = 0;
  int legend = kPlotLeft;
  for (const Series& s : kSeries) {
    const Decades& axis = s.right ? right : left;
    std::string path, marks;
    for (const StabilityRow& row : r.rows) {
      const Deviation& d = row.*s.figure;
      if (!d.value || !(*d.value > 0)) continue;
      const double px = x.at(row.tau, kPlotLeft, kPlotRight), py = axis.at(*d.value, kPlotBottom, kPlotTop);
      // The first point moves to its place and the rest draw lines, so skipped rows join their
      // neighbours directly.
      path += path.empty() ? 'M' : 'L';
      path += svgNumber(px);
      path += ',';
      path += svgNumber(py);
      marks += marker(shape, px, py, s.colour);
    }
    // A series with no positive value draws no line, though its legend entry is still written.
    if (!path.empty()) {
      out += "<path d=\"" + path + "\" fill=\"none\" stroke=\"" + s.colour + "\" stroke-width=\"1.5\"" +
             (s.right ? " stroke-dasharray=\"6 4\"" : "") + "/>\n" + marks;
    }
    // The legend, below the axis title.
    const int y = kPlotBottom + 72;
    out += "<path d=\"M" + std::to_string(legend) + "," + std::to_string(y) + "h28\" stroke=\"" + s.colour +
           "\" stroke-width=\"1.5\"" + (s.right ? " stroke-dasharray=\"6 4\"" : "") + "/>\n";
    out += marker(shape, legend + 14, y, s.colour);
    out += "<text x=\"" + std::to_string(legend + 34) + "\" y=\"" + std::to_string(y + 4) + "\">" + s.name +
           (s.right ? std::string(language == Language::Chinese ? "（右）" : " (right)") : std::string()) +
           "</text>\n";
    // Entries sit 150 units apart, so the five span x = 100 to 700 plus their text.
    legend += 150;
    ++shape;
  }
  out += "</svg>\n";
  return out;
}

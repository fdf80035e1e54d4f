/*
 * Drives --stability. The settings' logs are read once into a PhaseCollector, which yields at most
 * one server's phase record, and the deviations are computed for each chosen multiple m of the
 * interval. The report is then written as table, JSON or CSV, and optionally as an SVG figure.
 * --tau durations are parsed by parseTauList and turned into multiples by tauMultiples, which
 * needs the record's interval.
 */
#include "stability_run.h"

#include <algorithm>

#include "options.h"
#include "phase_record.h"
#include "svg.h"
#include "read_logs.h"
#include "reader_texts.h"
#include "stability.h"
#include "stability_output.h"
#include "utf8.h"

namespace {
constexpr int64_t kNanos = 1'000'000'000;
}

std::expected<std::vector<Int128>, std::string> parseTauList(std::string_view text) {
  std::vector<Int128> taus;
  // Splits at each comma; the item after the last comma runs to the end of the text.
  for (size_t from = 0;;) {
    const size_t comma = text.find(',', from);
    const std::string_view item = text.substr(from, comma == std::string_view::npos ? text.npos : comma - from);
    const auto tau = parseThresholdNumber(item, RangeUnit::Seconds);
    // The first item that does not parse or is not above zero ends the parse, and the error names
    // it.
    if (!tau || *tau <= 0) return std::unexpected("--tau: not a positive duration: '" + escapeInvalidUtf8(item) + "'");
    taus.push_back(*tau);
    if (comma == std::string_view::npos) return taus;
    from = comma + 1;
  }
}

// Each τ must divide exactly into intervals: with a 64 s interval, 128 s gives m = 2 and 100 s is
// rejected.
std::expected<std::vector<size_t>, std::string> tauMultiples(const std::vector<Int128>& taus, int64_t intervalSeconds) {
  std::vector<size_t> out;
  // Int128 keeps interval × 1e9 and the division free of overflow.
  const Int128 step = static_cast<Int128>(intervalSeconds) * kNanos;
  for (const Int128 tau : taus) {
    // An unknown interval, a remainder, or more intervals than a record can hold each reject the
    // whole list.
    if (step <= 0 || tau % step != 0 || tau / step > static_cast<Int128>(PhaseCollector::kMostSlots)) {
      std::string interval = intervalSeconds > 0 ? durationText(secondsToDuration(intervalSeconds)) : "unknown";
      return std::unexpected("--tau: " + durationText(clampToDuration(tau)) +
                             " is not a whole multiple of the interval, " + interval);
    }
    out.push_back(static_cast<size_t>(tau / step));
  }
  // Sorted and deduplicated, so "128s,64s,128s" with a 64 s interval gives 1, 2.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

int runStability(const StabilitySettings& s, ZoneTimes& zone, const Console& out) {
  PhaseCollector collector(zone, s.since, s.until, s.server, s.intervalHint, s.timeoutHint);
  LogParser parser(collector);
  // A log that fails to read sets status 1, but reading goes on and any record collected is still
  // reported.
  int status = readLogs(s.logs, parser, s.language) ? 0 : 1;
  auto collected = collector.finish();
  if (!collected) {
    sayProblem(collected.error());
    return 1;
  }
  // An empty result is a record of no measurement, exit status 1.
  if (!*collected) {
    // A log that could not be read has been named already.
    if (status == 0) sayProblem(noMeasurement(s.language, s.logs.front(), s.server));
    return 1;
  }
  PhaseRecord& record = **collected;
  StabilityReport report{.server = record.server,
                         .intervalSeconds = record.intervalSeconds,
                         .slots = record.x.size(),
                         .missingSlots = record.missingSlots,
                         .trend = record.trend};
  // Octaves are the default; a --tau list replaces them.
  std::vector<size_t> ms = octaves(record.x.size());
  if (!s.taus.empty()) {
    auto chosen = tauMultiples(s.taus, record.intervalSeconds);
    if (!chosen) {
      sayProblem(chosen.error());
      // A --tau that does not fit the interval exits with status 2, apart from the status 1 of the
      // other failures.
      return 2;
    }
    ms = std::move(*chosen);
  }
  const double tau0 = static_cast<double>(record.intervalSeconds);
  for (const size_t m : ms) report.rows.push_back(stabilityAt(record.x, tau0, m));
  // The phase samples are no longer needed once every row is computed, and assigning empty lets
  // them go.
  record.x = {};

  std::string text;
  switch (s.form) {
    case StabilitySettings::Table:
      text = stabilityTable(report, s.language);
      break;
    case StabilitySettings::Json:
      text = stabilityJson(report);
      break;
    case StabilitySettings::Csv:
      // The UTF-8 byte order mark is prepended to CSV only.
      text = (s.byteOrderMark ? "\xEF\xBB\xBF" : "") + stabilityCsv(report);
      break;
  }
  // A failed write or plot sets status 1; the plot is still attempted after a failed write.
  if (!out.writeAll(text)) status = 1;
  if (s.plot) {
    if (auto problem = writeSvg(*s.plot, stabilitySvg(report, s.language))) {
      sayProblem(escapeInvalidUtf8(*s.plot) + ": " + *problem);
      status = 1;
    }
  }
  return status;
}

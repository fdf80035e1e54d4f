#include "check_verdict.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "catalogue.h"
#include "duration.h"

namespace {

constexpr int64_t kNanos = 1'000'000'000;

// The texts between the state word and the performance data.
struct CheckTexts {
  std::string_view offset, delay, stratum, warning, critical;
  std::string_view outside;     // metric, value, level, range, grace
  std::string_view graceOne, graceAll;
  std::string_view noReply;     // count, newest error line
  std::string_view noReplyOne;  // newest error line
  std::string_view unsynchronised;  // LI, stratum
  std::string_view stale;       // age, max age
  std::string_view summary;     // offset, delay, stratum, answered, entries
  std::string_view summaryNoReport;  // answered, entries
  std::string_view certificates;  // until, time left, bound
  std::string_view separator, listSeparator;
};

constexpr CheckTexts kEnglish{
    .offset = "offset",
    .delay = "delay",
    .stratum = "stratum",
    .warning = "warning",
    .critical = "critical",
    .outside = "%s %s outside %s range %s %s",
    .graceOne = "in the only report",
    .graceAll = "in all %d reports",
    .noReply = "no reply in the last %d measurements, newest: %s",
    .noReplyOne = "no reply in the last measurement: %s",
    .unsynchronised = "server not synchronised (LI=%d, stratum %d)",
    .stale = "record stale: newest entry %s old, more than %s",
    .summary = "offset %s, delay %s, stratum %d, %d of %d answered",
    .summaryNoReport = "%d of %d answered",
    .certificates = "NTS certificates valid until %s, %s left, less than %s",
    .separator = " - ",
    .listSeparator = ", ",
};

constexpr CheckTexts kChinese{
    .offset = "偏移",
    .delay = "延迟",
    .stratum = "层级",
    .warning = "警告",
    .critical = "严重",
    .outside = "%s %s 超出%s范围 %s，%s",
    .graceOne = "仅有的一次报告如此",
    .graceAll = "最近 %d 次报告均如此",
    .noReply = "最近 %d 次测量均无应答，最新: %s",
    .noReplyOne = "最近一次测量无应答: %s",
    .unsynchronised = "服务器未同步 (LI=%d，层级 %d)",
    .stale = "记录已过期: 最新条目距今 %s，超过 %s",
    .summary = "偏移 %s，延迟 %s，层级 %d，%d 次中 %d 次有应答",
    .summaryNoReport = "%d 次中 %d 次有应答",
    .certificates = "NTS 证书有效期至 %s，剩余 %s，少于 %s",
    .separator = "；",
    .listSeparator = "，",
};

std::string perf(std::string_view label, std::optional<Int128> value, std::string_view unit,
                 const std::optional<Range>& warn, const std::optional<Range>& crit, std::string_view minMax = "") {
  std::string out(label);
  out += '=';
  out += value ? decimalText(*value) + std::string(unit) : "U";
  std::string fields = ";";
  if (warn) fields += warn->text();
  fields += ';';
  if (crit) fields += crit->text();
  fields += ';';
  fields += minMax;
  while (!fields.empty() && fields.back() == ';') fields.pop_back();
  return out + fields;
}

// Ages to the millisecond, rounded down, as the record is read.
int64_t milliseconds(int64_t nanoseconds) { return nanoseconds / 1'000'000 * 1'000'000; }

// The fraction answered, in percent with at most two decimals.
Int128 percentBillionths(size_t answered, size_t entries) {
  const Int128 hundredths = (static_cast<Int128>(answered) * 10'000 + static_cast<Int128>(entries) / 2) / entries;
  return hundredths * 10'000'000;
}

// Whole days as "28d"; anything else as the meter writes durations.
std::string daysOrDuration(int64_t nanoseconds) {
  constexpr int64_t kDay = 86400 * kNanos;
  if (nanoseconds >= kDay && nanoseconds % kDay == 0) return std::to_string(nanoseconds / kDay) + "d";
  return durationText(Duration(nanoseconds));
}

// Time left, shown rounded down: whole days from one day on, whole seconds below.
std::string timeLeft(int64_t nanoseconds) {
  constexpr int64_t kDay = 86400 * kNanos;
  if (nanoseconds >= kDay) return std::to_string(nanoseconds / kDay) + "d";
  return durationText(Duration(nanoseconds / kNanos * kNanos));
}

}  // namespace

CheckVerdict judge(const CheckWindow& window, const CheckThresholds& t, UnixNanos now, Language language) {
  const CheckTexts& x = language == Language::Chinese ? kChinese : kEnglish;
  std::vector<const WindowEntry*> reports;
  for (const WindowEntry& e : window.entries) {
    if (e.report) reports.push_back(&e);
  }
  const WindowEntry* newestReport = reports.empty() ? nullptr : reports.front();
  const size_t entries = window.entries.size();

  CheckState state = CheckState::Ok;
  std::vector<std::string> criticals, warnings;
  auto raise = [&](CheckState s) { state = std::max(state, s); };

  if (!newestReport) {
    // In the line's language, whichever the meter wrote: the cause as logged.
    const WindowEntry& newest = window.entries.front();
    const std::string newestError =
        errorLineIn(language == Language::Chinese ? kZhCN : kEnUS, newest.result, errorCause(newest.errorLine));
    criticals.push_back(entries == 1 ? fillFormat(x.noReplyOne, {newestError})
                                     : fillFormat(x.noReply, {static_cast<int64_t>(entries), newestError}));
    raise(CheckState::Critical);
  } else {
    if (newestReport->li == 3 || newestReport->stratum == 0 || newestReport->stratum == 16) {
      criticals.push_back(fillFormat(x.unsynchronised, {newestReport->li, newestReport->stratum}));
      raise(CheckState::Critical);
    }
    struct Metric {
      std::string_view name;
      const std::optional<Range>& warning;
      const std::optional<Range>& critical;
      Int128 (*judged)(const WindowEntry&);
      std::string (*shown)(const WindowEntry&);
    };
    const Metric metrics[] = {
        {x.offset, t.warning, t.critical, [](const WindowEntry& e) { return e.offset < 0 ? -static_cast<Int128>(e.offset) : Int128{e.offset}; },
         [](const WindowEntry& e) { return durationText(Duration(e.offset)); }},
        {x.delay, t.warningDelay, t.criticalDelay, [](const WindowEntry& e) { return static_cast<Int128>(e.delay); },
         [](const WindowEntry& e) { return durationText(Duration(e.delay)); }},
        {x.stratum, t.warningStratum, t.criticalStratum,
         [](const WindowEntry& e) { return static_cast<Int128>(e.stratum) * kNanos; },
         [](const WindowEntry& e) { return std::to_string(e.stratum); }},
    };
    const std::string grace = reports.size() == 1 ? std::string(x.graceOne)
                                                  : fillFormat(x.graceAll, {static_cast<int64_t>(reports.size())});
    for (const Metric& m : metrics) {
      auto everyReportBreaks = [&](const std::optional<Range>& r) {
        return r && std::all_of(reports.begin(), reports.end(), [&](const WindowEntry* e) { return r->alerts(m.judged(*e)); });
      };
      if (everyReportBreaks(m.critical)) {
        criticals.push_back(fillFormat(x.outside, {m.name, m.shown(*newestReport), x.critical, m.critical->text(), grace}));
        raise(CheckState::Critical);
      } else if (everyReportBreaks(m.warning)) {
        warnings.push_back(fillFormat(x.outside, {m.name, m.shown(*newestReport), x.warning, m.warning->text(), grace}));
        raise(CheckState::Warning);
      }
    }
  }

  // A start line may name any interval: three of them saturate.
  const int64_t maxAge =
      t.maxAge ? *t.maxAge : clampToDuration(Int128{3} * window.intervalSeconds * kNanos).count();
  // One figure for the rule, its text and the performance data: the newest
  // entry's age (a report's T1, an error's placed time), to the millisecond.
  std::optional<int64_t> age;
  if (const std::optional<UnixNanos> newestTime = window.entries.front().time) {
    const Int128 since = static_cast<Int128>(now) - *newestTime;
    age = milliseconds(since > INT64_MAX ? INT64_MAX : since < INT64_MIN ? INT64_MIN : static_cast<int64_t>(since));
  }
  if (age && maxAge > 0 && *age > maxAge) {
    criticals.push_back(fillFormat(x.stale, {durationText(Duration(*age)), durationText(Duration(maxAge))}));
    raise(CheckState::Critical);
  }

  // NTS: the certificates' time left, judged now, by the newest key establishment.
  std::optional<Int128> certificateLeft;
  if (window.nts && window.certificateExpiry) {
    const Int128 left = static_cast<Int128>(*window.certificateExpiry) - now;
    certificateLeft = left;
    const auto below = [&](const std::optional<int64_t>& bound) { return bound && left < *bound; };
    const auto say = [&](int64_t bound) {
      const int64_t shown = left < 0 ? 0 : left > INT64_MAX ? INT64_MAX : static_cast<int64_t>(left);
      return fillFormat(x.certificates, {window.certificatesUntil, timeLeft(shown), daysOrDuration(bound)});
    };
    if (below(t.criticalCertificate)) {
      criticals.push_back(say(*t.criticalCertificate));
      raise(CheckState::Critical);
    } else if (below(t.warningCertificate)) {
      warnings.push_back(say(*t.warningCertificate));
      raise(CheckState::Warning);
    }
  }

  std::string line = "NTPMETER " + std::string(stateWord(state)) + " - " + pluginText(window.server) + ": ";
  std::vector<std::string> problems = criticals;
  problems.insert(problems.end(), warnings.begin(), warnings.end());
  for (size_t i = 0; i < problems.size(); ++i) line += (i > 0 ? std::string(x.listSeparator) : "") + pluginText(problems[i]);
  if (!problems.empty()) line += x.separator;
  const auto answered = static_cast<int64_t>(reports.size());
  const auto total = static_cast<int64_t>(entries);
  // "N of M": the Chinese puts the whole first.
  const int64_t first = language == Language::Chinese ? total : answered;
  const int64_t second = language == Language::Chinese ? answered : total;
  if (newestReport) {
    line += fillFormat(x.summary, {durationText(Duration(newestReport->offset)), durationText(Duration(newestReport->delay)),
                                   newestReport->stratum, first, second});
  } else {
    line += fillFormat(x.summaryNoReport, {first, second});
  }

  std::optional<Int128> offset, delay, stratum;
  if (newestReport) {
    offset = newestReport->offset;
    delay = newestReport->delay;
    stratum = static_cast<Int128>(newestReport->stratum) * kNanos;
  }
  std::optional<Range> ageLimit;
  if (maxAge > 0) ageLimit = Range{.start = 0, .end = maxAge, .endText = decimalText(maxAge)};
  const std::string data[] = {
      perf("offset", offset, "s", t.warning, t.critical),
      perf("delay", delay, "s", t.warningDelay, t.criticalDelay),
      perf("stratum", stratum, "", t.warningStratum, t.criticalStratum),
      perf("answered", percentBillionths(reports.size(), entries), "%", std::nullopt, std::nullopt, "0;100"),
      perf("age", age ? std::optional<Int128>(*age) : std::nullopt, "s", std::nullopt, ageLimit),
  };
  for (size_t i = 0; i < std::size(data); ++i) {
    line += i == 0 ? '|' : ' ';
    line += data[i];
  }
  if (window.nts) {
    // Whole seconds left, and the bounds as ranges that alert below them.
    line += " certificate=";
    line += certificateLeft ? decimalText(*certificateLeft / kNanos * kNanos) + "s" : "U";
    std::string fields;
    for (const auto& bound : {t.warningCertificate, t.criticalCertificate}) {
      fields += ';';
      if (bound) fields += decimalText(*bound) + ":";
    }
    while (!fields.empty() && fields.back() == ';') fields.pop_back();
    if (certificateLeft) line += fields;
  }
  line += '\n';
  return {state, std::move(line)};
}

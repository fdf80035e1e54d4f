// The log reader against log texts made with the meter's own catalogue, with
// the figures worked out by hand.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <sstream>

#include "catalogue.h"
#include "csv_output.h"
#include "gzip.h"
#include "duration.h"
#include "files.h"
#include "log_parser.h"
#include "log_source.h"
#include "log_text.h"
#include "log_time.h"
#include "record.h"
#include "summary.h"
#include "summary_output.h"
#include "temp_dir.h"
#include "zone.h"

namespace {

// One read of a text: servers[i] summarises records[i], because readText pushes one summary per
// record in order; `problem` is the reader's message when reading stopped early.
struct Read {
  std::vector<ServerSummary> servers;
  std::vector<ServerRecord> records;
  uint64_t skipped = 0;
  std::optional<std::string> problem;
};

// Reads `text` through a real file and the same chain the program uses: lines go to the parser,
// the parser feeds the record, and each server's record is summarised. `since` and `until` limit
// what is kept; a sink, when given, receives each measurement as it is placed.
Read readText(const std::string& text, const std::string& zoneName = "UTC",
              std::optional<UnixNanos> since = std::nullopt, std::optional<UnixNanos> until = std::nullopt,
              MeasurementSink* sink = nullptr) {
  TempDir dir;
  writeFile(dir.file("log"), text);
  auto file = File::openForReading(dir.file("log"));
  // The zone is dereferenced, so `zoneName` must be one that loads.
  ZoneTimes zone(*loadDisplayZone(zoneName));
  Record record(zone, since, until, sink);
  LogParser parser(record);
  Read r;
  // Whatever the reader manages to pass on before a problem still reaches the parser, so a damaged
  // stream keeps its earlier lines.
  r.problem = readLines(file->native(), [&](std::string_view line) { parser.line(line); });
  // The parser finishes first, so what it still holds reaches the record before the record
  // finishes.
  parser.finish();
  // Skipped lines are the parser's count plus the count that record.finish() returns.
  r.skipped = parser.skippedLines() + record.finish();
  r.records = record.takeServers();
  for (const ServerRecord& s : r.records) r.servers.push_back(summarize(s));
  return r;
}

// Nanoseconds since the epoch for a UTC civil time: utc(1970, 1, 1, 0, 0, 1, 5) is 1'000'000'005.
UnixNanos utc(int y, int mo, int d, int h, int mi, int s, uint32_t ns = 0) {
  return civilAsUtcSeconds(CivilTime{y, mo, d, h, mi, s, 0}) * 1'000'000'000 + ns;
}

// An IPv4 server, and an IPv6 one written in brackets with a port.
const std::string kA = "127.0.0.1:123";
const std::string kB = "[::1]:11123";

// The same three reports in each language must give the same figures.
TEST(StatsRead, OneRunInEachLanguage) {
  for (const i18nDict* d : {&kEnUS, &kZhCN}) {
    const std::string text = start(*d, kA, 10) +
                             report(*d, "2026-12-16 07:03:54", kA, 3, "07:03:54.933713881", "07:03:54.934", 40'000, -1'500) +
                             report(*d, "2026-12-16 07:04:04", kA, 3, "07:04:04.933713881", "07:04:04.934", 20'000, 2'500) +
                             report(*d, "2026-12-16 07:04:14", kA, 3, "07:04:14.933713881", "07:04:14.934", 30'000, 500);
    const Read r = readText(text);
    ASSERT_EQ(r.servers.size(), 1u);
    const ServerSummary& s = r.servers[0];
    EXPECT_EQ(s.server, kA);
    EXPECT_EQ(s.reports, 3u);
    EXPECT_EQ(r.skipped, 0u);
    // first and last are the reports' T1 to the nanosecond, not their headers.
    EXPECT_EQ(s.first, utc(2026, 12, 16, 7, 3, 54, 933'713'881));
    EXPECT_EQ(s.last, utc(2026, 12, 16, 7, 4, 14, 933'713'881));
    // No error lines, so every measurement answered.
    EXPECT_EQ(s.availability, 1.0);
    ASSERT_TRUE(s.delay && s.offset);
    EXPECT_EQ(s.delay->min, 20'000);
    EXPECT_EQ(s.delay->p1, 20'000);   // rank ⌈0.03⌉ = 1
    EXPECT_EQ(s.delay->p50, 30'000);  // rank ⌈1.5⌉ = 2
    EXPECT_EQ(s.delay->p95, 40'000);  // rank ⌈2.85⌉ = 3
    EXPECT_EQ(s.delay->max, 40'000);
    EXPECT_DOUBLE_EQ(s.delay->mean, 30'000);
    EXPECT_DOUBLE_EQ(*s.delay->stddev, 10'000);  // sqrt((100+100+0)·10^6 / 2)
    // (-1500 + 2500 + 500) / 3 = 500.
    EXPECT_DOUBLE_EQ(s.offset->mean, 500);
    // Offsets -1500, 2500, 500 at 0, 10, 20 s: slope 100 ns/s = 0.1 ppm;
    // residuals -1000, 2000, -1000 give stderr sqrt(6e6 / 1 / 200) ns/s.
    ASSERT_TRUE(s.trendPpm && s.trendPpmStderr);
    EXPECT_NEAR(*s.trendPpm, 0.1, 1e-12);
    // Dividing by 1e3 turns ns/s into ppm, since 1 ppm is 1000 ns/s; 200 is the sum of squared
    // time deviations (100 + 0 + 100) and 1 is n - 2.
    EXPECT_NEAR(*s.trendPpmStderr, std::sqrt(6e6 / 200) / 1e3, 1e-9);
  }
}

TEST(StatsRead, ErrorsArePlacedAndCounted) {
  const i18nDict& d = kZhCN;
  // Read in Shanghai's zone: the first T1, 14:59:59.5 local, is 06:59:59.5 UTC.
  const std::string text = start(d, kA, 10) +
                           report(d, "2026-12-16 15:00:00", kA, 2, "14:59:59.500000000", "14:59:59.600", 1'000, 0) +
                           errorLine(d.ErrConnect) + errorLine(d.ErrSend) + errorLine(d.ErrRead) +
                           report(d, "2026-12-16 15:00:40", kA, 2, "15:00:39.500000000", "15:00:39.600", 1'000, 0) +
                           errorLine(d.ErrRead) + errorLine(d.ErrRead) + errorLine(d.ErrRead);
  const Read r = readText(text, "Asia/Shanghai");
  ASSERT_EQ(r.servers.size(), 1u);
  const ServerSummary& s = r.servers[0];
  // In the order connect, send, read: one of each of the first two, and four read errors.
  EXPECT_EQ(s.errors, (std::array<uint64_t, 3>{1, 1, 4}));
  // 2 reports out of 8 measurements, the 2 reports plus the 6 error lines.
  EXPECT_DOUBLE_EQ(s.availability, 2.0 / 8.0);
  // Two outages of three: the earliest wins, placed one interval after T1.
  EXPECT_EQ(s.longestOutage.measurements, 3u);
  // The first outage starts one interval after the first report's T1: 06:59:59.5 + 10 s =
  // 07:00:09.5 UTC, and lasts 3 × 10 s.
  EXPECT_EQ(s.longestOutage.start, utc(2026, 12, 16, 7, 0, 9, 500'000'000));
  EXPECT_EQ(s.longestOutage.nanoseconds, 30'000'000'000);
  EXPECT_EQ(r.records[0].errorTimes.size(), 6u);
  // The last error comes three intervals after the second report's T1: 07:00:39.5 + 30 s =
  // 07:01:09.5 UTC.
  EXPECT_EQ(r.records[0].errorTimes.back(), utc(2026, 12, 16, 7, 1, 9, 500'000'000));
  // One report gives no spread and no trend.
  const Read one = readText(start(d, kA, 10) + report(d, "2026-12-16 15:00:00", kA, 2, "14:59:59.5", "14:59:59.6", 1, 0));
  ASSERT_EQ(one.servers.size(), 1u);
  EXPECT_FALSE(one.servers[0].delay->stddev.has_value());
  EXPECT_FALSE(one.servers[0].trendPpm.has_value());
  // A clock time that is not the meter's makes the report no report.
  const Read bad = readText(start(d, kA, 10) + report(d, "2026-12-16 15:00:00", kA, 2, "14:59:59.5", "x", 1, 0));
  EXPECT_EQ(bad.servers.size(), 0u);
  EXPECT_EQ(bad.skipped, 11u);
}

// Entries read through a record with an interval hint, as the sink sees them.
struct Placed : MeasurementSink {
  std::vector<std::pair<bool, std::optional<UnixNanos>>> entries;  // report?, time
  void measurement(const Measurement& m) override {
    if (m.replacesPrevious) entries.pop_back();
    entries.emplace_back(m.report != nullptr, m.time);
  }
};

// Like readText, but reads from memory and adds an interval hint and a timeout hint, as settings
// beside the log would give them; 0 means no hint, as the cases below show.
Placed placedOf(const std::string& text, int64_t hint, int64_t timeoutHint = 0) {
  ZoneTimes zone(utcZone());
  Placed placed;
  Record record(zone, std::nullopt, std::nullopt, &placed);
  record.setIntervalHint(hint);
  record.setTimeoutHint(timeoutHint);
  LogParser parser(record);
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) parser.line(line);
  parser.finish();
  record.finish();
  return placed;
}

// An English report of server A whose T1 is `s` seconds after 07:00:00.25 UTC.
std::string r(int s) {
  char clock[32];
  // s = 75 gives "07:01:15.25", and its first 8 characters, "07:01:15", serve as the header; the
  // hour stays 07, so s must stay below 3600.
  std::snprintf(clock, sizeof clock, "07:%02d:%02d.25", s / 60 % 60, s % 60);
  return report(kEnUS, "2026-12-16 " + std::string(clock).substr(0, 8), kA, 2, clock, clock, 1, 0);
}
// That instant.
std::optional<UnixNanos> at(double s) {
  // at(20) is 07:00:20.25 UTC.
  return utc(2026, 12, 16, 7, 0, 0, 250'000'000) + static_cast<int64_t>(s * 1e9);
}
// The error lines' times, in order.
std::vector<std::optional<UnixNanos>> errorTimes(const std::string& text, int64_t hint, int64_t timeoutHint = 0) {
  std::vector<std::optional<UnixNanos>> errors;
  for (const auto& [isReport, time] : placedOf(text, hint, timeoutHint).entries) {
    if (!isReport) errors.push_back(time);
  }
  return errors;
}

TEST(StatsRead, ErrorLinesPlacedWithoutAStartLineAndBeforeTheFirstReport) {
  const i18nDict& d = kEnUS;
  const std::string e = errorLine(d.ErrRead);
  struct Case {
    const char* what;
    std::string text;
    int64_t hint;
    std::vector<std::optional<UnixNanos>> errors;  // the error lines' times, in order
  };
  // Each case names where the interval comes from. With r(0) + r(10) the gap of 10 s places the
  // two errors after r(10) at 20 and 30; with r(0) + e + r(20) the 20 s holds two entries, so 10 s
  // each; errors before a report are placed back from it.
  const Case cases[] = {
      // A piece that begins inside a run (after copytruncate): two reports in a row tell the interval.
      {"no start line: the gap of two reports in a row", r(0) + r(10) + e + e + r(40), 0, {at(20), at(30)}},
      {"no start line: the smallest gap", r(0) + r(20) + r(30) + e, 0, {at(40)}},
      {"no start line and no two in a row: per entry", r(0) + e + r(20) + e, 0, {at(10), at(30)}},
      {"the settings beside the log win over the gap", r(0) + e + r(20) + e, 5, {at(5), at(25)}},
      {"a start line wins over the settings", start(d, kA, 10) + r(0) + e, 5, {at(10)}},
      {"errors before the first report: back from it", start(d, kA, 10) + e + e + r(100), 0, {at(80), at(90)}},
      {"errors first in a piece: back from the report", e + e + r(100) + r(110), 0, {at(80), at(90)}},
      {"no report after them either: no time", start(d, kA, 10) + e + e, 0, {std::nullopt, std::nullopt}},
      {"one report and nothing to tell the interval", r(0) + e, 0, {std::nullopt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(errorTimes(c.text, c.hint), c.errors);
  }
}

// A reply that timed out took the measurement its whole timeout; when that is
// not below the interval, the next measurement began at once, the ticks it
// overran dropped, and the next entry is placed the timeout after it.
TEST(StatsRead, ErrorLinesPlacedByTheTimeoutTheyTook) {
  const i18nDict& d = kEnUS;
  const std::string timedOut = errorLine(d.ErrRead);
  const std::string refused = fillFormat(d.ErrRead, {"read udp 127.0.0.1:1->127.0.0.1:2: connection refused"}) + "\n";
  const std::string unresolved = fillFormat(d.ErrConnect, {"lookup example.invalid: no such host"}) + "\n";
  struct Case {
    const char* what;
    std::string text;
    int64_t timeout;
    std::vector<std::optional<UnixNanos>> errors;
  };
  // First case: interval 1 and timeout 5, so the first timed-out error is one interval after r(0),
  // at 1, and each later one 5 s after the one before: 6, then 11. Errors that came at once, such
  // as a refusal, keep the 1 s grid.
  const Case cases[] = {
      {"timeout 5, interval 1: 5 s apart after the first", start(d, kA, 1) + r(0) + timedOut + timedOut + timedOut + r(16), 5,
       {at(1), at(6), at(11)}},
      {"the timeout equal to the interval", start(d, kA, 5) + r(0) + timedOut + timedOut, 5, {at(5), at(10)}},
      {"a timeout below the interval drops no tick", start(d, kA, 10) + r(0) + timedOut + timedOut, 5, {at(10), at(20)}},
      {"an error that came at once waits for the grid", start(d, kA, 1) + r(0) + refused + unresolved + timedOut, 5,
       {at(1), at(2), at(3)}},
      {"before the first report: back by what each took", start(d, kA, 1) + timedOut + timedOut + r(10), 5, {at(0), at(5)}},
      {"no settings beside the log: one interval each", start(d, kA, 1) + r(0) + timedOut + timedOut, 0, {at(1), at(2)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // No interval hint here: only the start line gives the interval.
    EXPECT_EQ(errorTimes(c.text, 0, c.timeout), c.errors);
  }
}

// A live reader releases what is held after every read: errors of a piece
// whose server no line has named yet wait for it rather than being dropped.
TEST(StatsRead, ReleasedLiveErrorsWaitForTheirServer) {
  const i18nDict& d = kEnUS;
  ZoneTimes zone(utcZone());
  Placed placed;
  Record record(zone, std::nullopt, std::nullopt, &placed);
  // The interval hint of 10 s is the only way to place errors before any start line.
  record.setIntervalHint(10);
  LogParser parser(record);
  // Each chunk is followed by release(), as a live reader does after every read.
  const auto feed = [&](const std::string& text) {
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) parser.line(line);
    record.release();
  };
  feed(errorLine(d.ErrRead) + errorLine(d.ErrRead));
  // No line has named a server yet, so the two errors are held, not sent and not dropped.
  EXPECT_TRUE(placed.entries.empty());
  feed(report(d, "2026-12-16 07:00:30", kA, 2, "07:00:30.25", "07:00:30.25", 1, 0));
  const UnixNanos t1 = utc(2026, 12, 16, 7, 0, 30, 250'000'000);
  // Once the report names its server, the two held errors go out before it, placed back from its
  // T1 at 10 s steps.
  ASSERT_EQ(placed.entries.size(), 3u);
  EXPECT_EQ(placed.entries[0].second, t1 - 20'000'000'000);
  EXPECT_EQ(placed.entries[1].second, t1 - 10'000'000'000);
  // Once its server is known, a live error goes out at once, placed as far as can be.
  feed(errorLine(d.ErrRead));
  ASSERT_EQ(placed.entries.size(), 4u);
  // With the server known, a new error goes out at once, one interval after the last report.
  EXPECT_EQ(placed.entries[3].second, t1 + 10'000'000'000);
}

TEST(StatsRead, EachExchangeOnceAndOutagesToTheNextReport) {
  const i18nDict& d = kZhCN;
  const std::string basic = modeReport(d, "2026-12-16 07:04:04", kA, false, 50);
  const std::string twin = modeReport(d, "2026-12-16 07:04:04", kA, true, 40);
  const std::string later = modeReport(d, "2026-12-16 07:04:05", kA, true, 30);
  struct Case {
    const char* what;
    std::string text;
    uint64_t reports, interleaved;
    int64_t largestDelay;
  };
  // The interleaved twin of the same time replaces the basic report, so 2 reports, both
  // interleaved, and the largest delay is 40 not 50; an error between them or another time keeps
  // both; two basic reports stay two.
  const Case cases[] = {
      {"the interleaved twin takes the basic one's place", basic + twin + later, 2, 2, 40},
      {"an error between: two measurements", basic + errorLine(d.ErrRead) + twin, 2, 1, 50},
      {"another T1: two exchanges", basic + later, 2, 1, 50},
      {"two basic reports of one T1 stay two", basic + basic, 2, 0, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Read r = readText(start(d, kA, 1) + c.text);
    ASSERT_EQ(r.servers.size(), 1u);
    EXPECT_EQ(r.servers[0].reports, c.reports);
    EXPECT_EQ(r.servers[0].interleavedReports, c.interleaved);
    EXPECT_EQ(r.servers[0].delay->max, c.largestDelay);
    // The sink must see the same number of reports, so a replaced report is also withdrawn from
    // the sink.
    Placed placed = placedOf(start(d, kA, 1) + c.text, 0);
    EXPECT_EQ(std::count_if(placed.entries.begin(), placed.entries.end(), [](const auto& e) { return e.first; }),
              static_cast<std::ptrdiff_t>(c.reports));
  }

  // A dead server with a timeout of twice the interval: seven error lines,
  // thirteen ticks without a report, from the first failure to the next report.
  std::string overrun = start(d, kA, 1) + report(d, "2026-12-16 07:00:00", kA, 2, "07:00:00.5", "07:00:00.5", 1, 0);
  // Between T1 07:00:00.5 and 07:00:14.5 lie thirteen 1 s ticks, from 07:00:01.5 to 07:00:13.5;
  // the seven error lines cover them all.
  for (int i = 0; i < 7; ++i) overrun += errorLine(d.ErrRead);
  overrun += report(d, "2026-12-16 07:00:14", kA, 2, "07:00:14.5", "07:00:14.5", 1, 0);
  const Read r = readText(overrun);
  ASSERT_EQ(r.servers.size(), 1u);
  const Outage& o = r.servers[0].longestOutage;
  EXPECT_EQ(o.measurements, 13u);
  EXPECT_EQ(o.start, utc(2026, 12, 16, 7, 0, 1, 500'000'000));
  EXPECT_EQ(o.nanoseconds, 13'000'000'000);
  // The table, in both languages, and the JSON must show the same outage.
  const std::string table = summaryTable(r.servers, 0, Language::English, utcZone());
  EXPECT_NE(table.find("  Longest outage:   13 measurements, 13s, from 2026-12-16 07:00:01.500000000\n"),
            std::string::npos)
      << table;
  EXPECT_NE(summaryTable(r.servers, 0, Language::Chinese, utcZone()).find("13 次测量，13s，始于 2026-12-16 07:00:01.5"),
            std::string::npos);
  EXPECT_NE(summaryJson(r.servers, 0).find(R"("longest_outage": {"start": "2026-12-16T07:00:01.500000000Z", "measurements": 13, "seconds": 13.0})"),
            std::string::npos)
      << summaryJson(r.servers, 0);
}

TEST(StatsRead, SkipsWhatIsNotTheMetersAndCountsIt) {
  const i18nDict& d = kEnUS;
  const std::string good = report(d, "2026-12-16 07:00:00", kA, 3, "06:59:59.900000000", "06:59:59.900", 5, 1);
  const std::string torn = good.substr(0, good.find("[Results]"));  // seven lines, the meter killed
  struct Case {
    const char* what;
    std::string text;
    uint64_t reports, skipped;
  };
  // A torn report's 7 lines are skipped wherever it stands. 300 NULs on their own line are 1
  // skipped line; 30 NULs in front of a report break it, so all 11 of its lines are skipped. A
  // foreign line and the trailing empty line are 2.
  const Case cases[] = {
      {"torn at the end", start(d, kA, 1) + good + torn, 1, 7},
      {"torn in the middle", start(d, kA, 1) + torn + good, 1, 7},
      {"NUL bytes", start(d, kA, 1) + std::string(300, '\0') + "\n" + good, 1, 1},
      {"NULs before a line", start(d, kA, 1) + std::string(30, '\0') + good, 0, 11},
      {"another program", "cron[42]: job done\n" + start(d, kA, 1) + good + "\n", 1, 2},
      {"last line without a feed", start(d, kA, 1) + good.substr(0, good.size() - 1), 1, 0},
      {"CRLF", [&] {
         std::string crlf;
         // Every LF becomes CRLF; CRLF endings must read the same, with nothing skipped.
         for (const char c : start(d, kA, 1) + good) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
         return crlf;
       }(), 1, 0},
      {"a bad duration", start(d, kA, 1) + [&] {
         std::string bad = good;
         // An unknown unit makes the report's duration unreadable, so the whole report is skipped.
         bad.replace(bad.find("5ns"), 3, "5xs");
         return bad;
       }(), 0, 11},
  };
  for (const Case& c : cases) {
    const Read r = readText(c.text);
    uint64_t reports = 0;
    for (const ServerSummary& s : r.servers) reports += s.reports;
    EXPECT_EQ(reports, c.reports) << c.what;
    EXPECT_EQ(r.skipped, c.skipped) << c.what;
  }
}

// A key establishment's line: its figures, in either language.
std::string keyExchangeText(const i18nDict& d, const std::string& until, int64_t days) {
  // Fixed figures, with only the certificate's end and the day count given by the caller.
  return fillFormat(d.KeyExchange, {"time.example:4460", "TLSv1.3", "AEAD_AES_SIV_CMAC_256", 8, "ntp.example:123", until,
                                    days, "38.204117ms"}) +
         "\n";
}

TEST(StatsRead, KeyExchangeLinesAreNeitherMeasurementsNorSkipped) {
  const std::string failed = fillFormat(kEnUS.ErrConnect, {"nts-ke time.example:4460: i/o timeout"}) + "\n";
  // Three key exchanges (English, Chinese, English), two reports, a failed NTS-KE connection and a
  // plain connect error.
  const std::string text =
      start(kEnUS, kA, 10) + keyExchangeText(kEnUS, "2027-03-01 20:00:00", 73) +
      report(kEnUS, "2026-12-16 07:00:00", kA, 2, "07:00:00.5", "07:00:00.6", 40, 1) + failed +
      fillFormat(kEnUS.ErrConnect, {"dial udp: no such host"}) + "\n" + keyExchangeText(kZhCN, "2027-02-01 08:00:00", 46) +
      report(kEnUS, "2026-12-16 07:00:30", kA, 2, "07:00:30.5", "07:00:30.6", 40, 1) +
      keyExchangeText(kEnUS, "2027-01-01 00:00:00", 15);
  struct Rows : MeasurementSink {
    int count = 0;
    void measurement(const Measurement&) override { ++count; }
  } rows;
  const Read r = readText(text, "Asia/Shanghai", std::nullopt, std::nullopt, &rows);
  EXPECT_EQ(r.skipped, 0u);
  // Four rows for the sink: the two reports and the two connect errors; key exchange lines give
  // none.
  EXPECT_EQ(rows.count, 4);
  ASSERT_EQ(r.servers.size(), 1u);
  const ServerSummary& s = r.servers[0];
  EXPECT_EQ(s.reports, 2u);
  EXPECT_EQ(s.errors[0], 2u);
  // The NTS-KE connect failure counts both as a connect error and as a failed key exchange.
  EXPECT_EQ(s.keyExchangesMade, 3u);
  EXPECT_EQ(s.keyExchangesFailed, 1u);
  // The earliest, the last line's: midnight in Shanghai.
  EXPECT_EQ(s.certificateExpiry, utc(2026, 12, 31, 16, 0, 0));
  const std::string json = summaryJson(r.servers, 0);
  EXPECT_NE(json.find("\"key_exchanges\": {\"made\": 3, \"failed\": 1}, \"certificate_expiry\": \"2026-12-31T16:00:00Z\""),
            std::string::npos)
      << json;
  const std::string table = summaryTable(r.servers, 0, Language::English, *loadDisplayZone("Asia/Shanghai"));
  EXPECT_NE(table.find("  Key exchanges:    made 3, failed 1\n  Certificates:     valid until 2027-01-01 00:00:00\n"),
            std::string::npos)
      << table;
  // A range counts the lines with the measurement after them.
  const Read later = readText(text, "Asia/Shanghai", utc(2026, 12, 15, 23, 0, 20));
  // The range starts at 23:00:20 UTC, between the reports at 23:00:00 and 23:00:30 UTC: the first
  // key exchange and the failure fall before it, the two later exchanges after it, and the
  // earliest expiry is still counted.
  EXPECT_EQ(later.servers[0].keyExchangesMade, 2u);
  EXPECT_EQ(later.servers[0].keyExchangesFailed, 0u);
  EXPECT_EQ(later.servers[0].certificateExpiry, utc(2026, 12, 31, 16, 0, 0));
  // A record without NTS shows no such rows.
  EXPECT_EQ(summaryTable(readText(start(kEnUS, kA, 10) +
                                  report(kEnUS, "2026-12-16 07:00:00", kA, 2, "07:00:00.5", "07:00:00.6", 40, 1))
                             .servers,
                         0, Language::English, *loadDisplayZone("UTC"))
                .find("Key exchanges"),
            std::string::npos);
}

TEST(StatsRead, TimesAcrossMidnightAndTheFallBackHour) {
  const i18nDict& d = kEnUS;
  // T1 before midnight, the header after it: T1 is on the day before.
  const Read midnight =
      readText(start(d, kA, 1) + report(d, "2026-12-17 00:00:00", kA, 3, "23:59:59.999000000", "00:00:00.000100000", 5, 1),
               "Asia/Shanghai");
  ASSERT_EQ(midnight.servers.size(), 1u);
  // T1 23:59:59.999 on the 16th in Shanghai is 15:59:59.999 UTC on the 16th, although the header
  // is dated the 17th.
  EXPECT_EQ(midnight.servers[0].first, utc(2026, 12, 16, 15, 59, 59, 999'000'000));
  // New York falls back at 2026-11-01 02:00 EDT to 01:00 EST. Ten seconds
  // after 01:59:50 EDT the header reads 01:00:00 again: the later fold, as
  // the earlier is before the previous measurement; T1 (01:59:59.9) stays in
  // the earlier one, before its header. The error and the next report follow.
  const std::string text = start(d, kA, 10) +
                           report(d, "2026-11-01 01:59:50", kA, 3, "01:59:49.900", "01:59:49.950", 5, 1) +
                           report(d, "2026-11-01 01:00:00", kA, 3, "01:59:59.900", "01:59:59.950", 5, 1) +
                           errorLine(d.ErrRead) +
                           report(d, "2026-11-01 01:00:20", kA, 3, "01:00:19.900", "01:00:19.950", 5, 1);
  const Read fold = readText(text, "America/New_York");
  ASSERT_EQ(fold.servers.size(), 1u);
  // 01:59:49.9 EDT (UTC-4) is 05:59:49.9 UTC; the last report, 01:00:19.9 EST (UTC-5), is
  // 06:00:19.9 UTC.
  EXPECT_EQ(fold.servers[0].first, utc(2026, 11, 1, 5, 59, 49, 900'000'000));
  EXPECT_EQ(fold.servers[0].last, utc(2026, 11, 1, 6, 0, 19, 900'000'000));
  // The error is one interval after the second report: 05:59:59.9 + 10 s = 06:00:09.9 UTC.
  EXPECT_EQ(fold.records[0].errorTimes, std::vector<UnixNanos>{utc(2026, 11, 1, 6, 0, 9, 900'000'000)});
  EXPECT_EQ(fold.records[0].reports[1].time, utc(2026, 11, 1, 5, 59, 59, 900'000'000));
}

TEST(StatsRead, ServersInOrderOfFirstAppearanceAndRotatedParts) {
  const i18nDict& e = kEnUS;
  const i18nDict& z = kZhCN;
  // A file that begins inside a run: its reports count under their own
  // Server line, its error lines before any start line have no time.
  const std::string text = errorLine(e.ErrRead) +
                           report(e, "2026-12-16 07:00:00", kB, 1, "06:59:59.900000000", "06:59:59.9", 7, 1) +
                           errorLine(e.ErrRead) + start(z, kA, 5) +
                           report(z, "2026-12-16 07:01:00", kA, 2, "07:00:59.900000000", "07:00:59.9", 9, 2) +
                           start(e, kB, 5) +
                           report(e, "2026-12-16 07:02:00", kB, 1, "07:01:59.900000000", "07:01:59.9", 8, 3);
  const Read r = readText(text);
  ASSERT_EQ(r.servers.size(), 2u);
  // kB appears first, so it comes first, even though kA's start line comes before kB's own start
  // line.
  EXPECT_EQ(r.servers[0].server, kB);
  EXPECT_EQ(r.servers[1].server, kA);
  // Both of kB's reports count under it; of its two error lines, the one before the first start
  // line has no time.
  EXPECT_EQ(r.servers[0].reports, 2u);
  EXPECT_EQ(r.servers[0].errors[2], 2u);
  EXPECT_TRUE(r.records[0].errorTimes.empty());
  EXPECT_EQ(r.servers[1].reports, 1u);
  EXPECT_EQ(r.skipped, 0u);
  // A range keeps what falls in it; untimed errors and empty servers go.
  const Read ranged = readText(text, "UTC", utc(2026, 12, 16, 7, 0, 30), utc(2026, 12, 16, 7, 1, 30));
  ASSERT_EQ(ranged.servers.size(), 1u);
  EXPECT_EQ(ranged.servers[0].server, kA);
}

TEST(StatsRead, GzipMembersAndDamage) {
  const std::string text = start(kEnUS, kA, 1) +
                           report(kEnUS, "2026-12-16 07:00:00", kA, 3, "06:59:59.900000000", "06:59:59.9", 5, 1);
  // Two gzip members one after the other are read as one text: two reports, no problem.
  const Read two = readText(gzipped(text) + gzipped(text));
  ASSERT_EQ(two.servers.size(), 1u);
  EXPECT_EQ(two.servers[0].reports, 2u);
  EXPECT_FALSE(two.problem.has_value());
  std::string damaged = gzipped(text + text + text);
  // Cutting the last 12 bytes removes the 8-byte gzip trailer and the end of the compressed data.
  damaged.resize(damaged.size() - 12);
  const Read cut = readText(damaged);
  ASSERT_TRUE(cut.problem.has_value());
  EXPECT_NE(cut.problem->find("damaged gzip stream"), std::string::npos) << *cut.problem;
  std::string corrupt = gzipped(text);
  // Flipping bits in the middle must give a problem, whether the data fails to inflate or its
  // check fails.
  corrupt[corrupt.size() / 2] ^= 0x55;
  EXPECT_TRUE(readText(corrupt).problem.has_value());
}

TEST(StatsFigures, PercentilesAndExtremes) {
  std::vector<int64_t> hundred;
  // The values are given from 100 down to 1, so the percentiles only come out right if they are
  // sorted; with nearest rank ⌈p·n⌉, p5 is rank 5, value 5.
  for (int i = 100; i >= 1; --i) hundred.push_back(i);
  const Distribution d = distributionOf(hundred);
  EXPECT_EQ(d.p1, 1);
  EXPECT_EQ(d.p5, 5);
  EXPECT_EQ(d.p50, 50);
  EXPECT_EQ(d.p99, 99);
  EXPECT_EQ(d.max, 100);
  // Sums at the ends of the range neither overflow nor lose the mean.
  std::vector<int64_t> extremes(1000, INT64_MAX);
  EXPECT_DOUBLE_EQ(distributionOf(extremes).mean, 9.223372036854775807e18);
  EXPECT_DOUBLE_EQ(*distributionOf(extremes).stddev, 0);
  std::vector<int64_t> both{INT64_MIN, INT64_MAX};
  // The exact mean is -0.5; within 1 allows the rounding of values this large.
  EXPECT_NEAR(distributionOf(both).mean, -0.5, 1);
  // Samples at the ends of the int64 range must still give a finite trend: 2e6 ppm is a slope of 2
  // ns per ns.
  SampleStore samples;
  samples.push({INT64_MIN / 2, 0, INT64_MIN});
  samples.push({INT64_MAX / 2, 0, INT64_MAX});
  samples.push({0, 0, 0});
  const Trend t = trendOf(samples);
  ASSERT_TRUE(t.ppm.has_value());
  EXPECT_TRUE(std::isfinite(*t.ppm));
  EXPECT_NEAR(*t.ppm, 2e6, 1);
}

TEST(StatsOutput, JsonOfNothingAndOfOneServer) {
  // Nothing read still gives both keys.
  EXPECT_EQ(summaryJson({}, 0), "{\"servers\": [], \"skipped_lines\": 0}\n");
  const Read r = readText(start(kEnUS, kA, 10) +
                          report(kEnUS, "2026-12-16 07:03:54", kA, 3, "07:03:54.933713881", "07:03:54.934", 40, -1));
  // The second argument becomes skipped_lines. With one report the spread, the trend and the
  // outage start are null, and the outage has 0 measurements.
  EXPECT_EQ(summaryJson(r.servers, 4),
            "{\"servers\": [{\"server\": \"127.0.0.1:123\", \"first\": \"2026-12-16T07:03:54.933713881Z\", "
            "\"last\": \"2026-12-16T07:03:54.933713881Z\", \"reports\": 1, \"interleaved_reports\": 0, \"errors\": {\"connect\": 0, \"send\": 0, "
            "\"read\": 0}, \"availability\": 1.0, \"longest_outage\": {\"start\": null, \"measurements\": 0, \"seconds\": null}, "
            "\"delay_ns\": {\"min\": 40, \"p1\": 40, \"p5\": 40, \"p50\": 40, \"p95\": 40, \"p99\": 40, \"max\": 40, "
            "\"mean\": 40.0, \"stddev\": null}, \"offset_ns\": {\"min\": -1, \"p1\": -1, \"p5\": -1, \"p50\": -1, "
            "\"p95\": -1, \"p99\": -1, \"max\": -1, \"mean\": -1.0, \"stddev\": null}, \"trend_ppm\": null, "
            "\"trend_ppm_stderr\": null, \"key_exchanges\": {\"made\": 0, \"failed\": 0}, \"certificate_expiry\": null}], "
            "\"skipped_lines\": 4}\n");
}

TEST(StatsOutput, CsvRowsInOrderWithAByteOrderMarkOnlyWhenAsked) {
  // The server "a,"b"" is quoted with its quotes doubled. The connect error before the first
  // report is placed an interval before it, and the send error an interval after it. Error rows
  // leave every field after result empty, and a report that does not say its mode leaves
  // interleaved empty.
  const std::string rows =
      "time_utc,server,result,stratum,delay_ns,offset_ns,t2_utc,t3_utc,t4_utc,li,vn,mode,interleaved\r\n"
      // Before the run's first report: an interval before it.
      "2026-12-16T07:03:44.933713881Z,\"a,\"\"b\"\"\",connect_error,,,,,,,,,,\r\n"
      "2026-12-16T07:03:54.933713881Z,\"a,\"\"b\"\"\",report,3,40,-1,2026-12-16T07:03:54.933713881Z,"
      "2026-12-16T07:03:54.934000000Z,2026-12-16T07:03:54.934000000Z,0,4,4,\r\n"
      "2026-12-16T07:04:04.933713881Z,\"a,\"\"b\"\"\",send_error,,,,,,,,,,\r\n";
  for (const bool bom : {false, true}) {
    TempDir dir;
    const std::string path = dir.file("out.csv");
    {
      auto out = File::openForWriting(path);
      ASSERT_TRUE(out.has_value());
      // The CSV writer is the sink, so it writes a row as each measurement is placed.
      CsvWriter csv(Console(out->native()), bom);
      readText(start(kEnUS, "a,\"b\"", 10) + errorLine(kEnUS.ErrConnect) +
                   report(kEnUS, "2026-12-16 07:03:54", "a,\"b\"", 3, "07:03:54.933713881", "07:03:54.934000000", 40, -1) +
                   errorLine(kEnUS.ErrSend),
               "UTC", std::nullopt, std::nullopt, &csv);
    }
    EXPECT_EQ(readFile(path), (bom ? "\xEF\xBB\xBF" : "") + rows) << bom;
  }
}

TEST(StatsOutput, TableLinesUpInBothLanguages) {
  // Two reports 10 s apart in Shanghai's zone, with offsets -1 ns and +1 ns.
  const Read r = readText(start(kZhCN, kA, 10) +
                          report(kZhCN, "2026-12-16 15:03:54", kA, 3, "15:03:54.933713881", "15:03:54.934", 40, -1) +
                          report(kZhCN, "2026-12-16 15:04:04", kA, 3, "15:04:04.933713881", "15:04:04.934", 60, 1),
                          "Asia/Shanghai");
  const auto zone = *loadDisplayZone("Asia/Shanghai");
  const std::string zh = summaryTable(r.servers, 0, Language::Chinese, zone);
  EXPECT_NE(zh.find("服务器: 127.0.0.1:123\n"), std::string::npos) << zh;
  EXPECT_NE(zh.find("  首次:             2026-12-16 15:03:54.933713881\n"), std::string::npos) << zh;
  // The duration is the 10 s from the first T1 to the last.
  EXPECT_NE(zh.find("  时长:             10s\n"), std::string::npos) << zh;
  EXPECT_NE(zh.find("跳过的行: 0\n"), std::string::npos) << zh;
  const std::string en = summaryTable(r.servers, 0, Language::English, zone);
  EXPECT_NE(en.find("  First:            2026-12-16 15:03:54.933713881\n"), std::string::npos) << en;
  EXPECT_NE(en.find("  Delay:                       40ns           40ns"), std::string::npos) << en;
  // The offset rises by 2 ns in 10 s: 0.2 ns/s, which is 0.0002 ppm.
  EXPECT_NE(en.find("  Trend:            +0.0002 ppm (the server gains on this clock)\n"), std::string::npos)
      << en;
}

TEST(StatsTime, ArgumentsInTheZoneOrWithAnOffset) {
  const auto shanghai = *loadDisplayZone("Asia/Shanghai");
  const auto ny = *loadDisplayZone("America/New_York");
  struct Case {
    const char* text;
    const DisplayZone* zone;
    std::optional<UnixNanos> at;
  };
  // A date alone is local midnight: in Shanghai, 16:00 UTC the day before. A Z or an offset
  // overrides the zone. The repeated hour takes the earlier fold (01:30 EDT is 05:30 UTC); a time
  // in the spring gap gives the gap's start, 02:00 EST, 07:00 UTC. Impossible dates, hours,
  // suffixes and empty text give nullopt.
  const Case cases[] = {
      {"2026-12-16", &shanghai, utc(2026, 12, 15, 16, 0, 0)},
      {"2026-12-16 15:03", &shanghai, utc(2026, 12, 16, 7, 3, 0)},
      {"2026-12-16 15:03:54", &shanghai, utc(2026, 12, 16, 7, 3, 54)},
      {"2026-12-16T07:03:54.5Z", &shanghai, utc(2026, 12, 16, 7, 3, 54, 500'000'000)},
      {"2026-12-16T15:03:54+08:00", &ny, utc(2026, 12, 16, 7, 3, 54)},
      {"2026-12-16T02:03:54-0500", &shanghai, utc(2026, 12, 16, 7, 3, 54)},
      {"2026-11-01 01:30", &ny, utc(2026, 11, 1, 5, 30, 0)},  // the earlier fold
      {"2026-03-08 02:30", &ny, utc(2026, 3, 8, 7, 0, 0)},    // in the gap: where it begins
      {"2026-02-30", &shanghai, std::nullopt},
      {"2026-12-16 25:00", &shanghai, std::nullopt},
      {"2026-12-16T07:03:54Q", &shanghai, std::nullopt},
      {"yesterday", &shanghai, std::nullopt},
      {"", &shanghai, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parseTimeArgument(c.text, *c.zone), c.at) << c.text;
}

}  // namespace

TEST(StatsOutput, ReportsThatSayTheirModeBesideOnesThatDoNot) {
  // Both languages, both forms, mixed in one run; the last one cut short.
  const std::string log = start(kEnUS, kA, 10) + report(kEnUS, "2026-12-16 07:03:54", kA, 3, "07:03:54.9",
                                                        "07:03:54.9", 40, 0) +
                          modeReport(kZhCN, "2026-12-16 07:04:04", kA, false, 50) +
                          modeReport(kEnUS, "2026-12-16 07:04:14", kA, true, 60) +
                          modeReport(kZhCN, "2026-12-16 07:04:24", kA, true, 70) +
                          modeReport(kEnUS, "2026-12-16 07:04:34", kA, true, 80).substr(0, 300);
  // Keeps what each measurement says of its mode; it reads m.report, so it depends on this log
  // having no error lines.
  struct Rows : MeasurementSink {
    std::vector<std::optional<bool>> said;
    void measurement(const Measurement& m) override { said.push_back(m.report->interleaved); }
  } rows;
  const Read r = readText(log, "UTC", std::nullopt, std::nullopt, &rows);
  ASSERT_EQ(r.servers.size(), 1u);
  // The fifth report, cut to 300 characters, is not counted; its lines are counted as skipped
  // instead.
  EXPECT_EQ(r.servers[0].reports, 4u);
  EXPECT_EQ(r.servers[0].interleavedReports, 2u);
  // The first report, in the form without a mode, says nothing (nullopt); the others say basic,
  // then interleaved twice.
  EXPECT_EQ(rows.said, (std::vector<std::optional<bool>>{std::nullopt, false, true, true}));
  EXPECT_GT(r.skipped, 0u);
  EXPECT_NE(summaryJson(r.servers, 0).find("\"reports\": 4, \"interleaved_reports\": 2,"), std::string::npos);
  const DisplayZone utc = *loadDisplayZone("UTC");
  EXPECT_NE(summaryTable(r.servers, 0, Language::English, utc).find("\n  Interleaved:      2\n"), std::string::npos);
  EXPECT_NE(summaryTable(r.servers, 0, Language::Chinese, utc).find("\n  交错模式: "), std::string::npos);
  // A run whose reports never say shows no such line.
  const Read plain = readText(start(kEnUS, kA, 10) +
                              report(kEnUS, "2026-12-16 07:03:54", kA, 3, "07:03:54.9", "07:03:54.9", 40, 0));
  // When no report says its mode, the count is absent, not 0, and the table has no such line.
  EXPECT_FALSE(plain.servers[0].interleavedReports.has_value());
  EXPECT_EQ(summaryTable(plain.servers, 0, Language::English, utc).find("Interleaved"), std::string::npos);

  TempDir dir;
  const std::string path = dir.file("out.csv");
  {
    auto out = File::openForWriting(path);
    ASSERT_TRUE(out.has_value());
    CsvWriter csv(Console(out->native()), false);
    readText(log, "UTC", std::nullopt, std::nullopt, &csv);
  }
  std::vector<std::string> ends;
  std::istringstream in(readFile(path));
  // Takes each row's last field; getline leaves the CR of CRLF on it. The header, then empty for
  // the report that did not say, then "no", "yes", "yes".
  for (std::string line; std::getline(in, line);) ends.push_back(line.substr(line.rfind(',') + 1));
  EXPECT_EQ(ends, (std::vector<std::string>{"interleaved\r", "\r", "no\r", "yes\r", "yes\r"}));
}

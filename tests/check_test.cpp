// The check for monitoring systems: its ranges, its verdicts on small logs,
// and reading a log from its end.
#include <gtest/gtest.h>

#include "check.h"
#include "options.h"
#include "check_verdict.h"
#include "gzip.h"
#include "log_text.h"
#include "reader_texts.h"
#include "temp_dir.h"
#include "zone.h"

namespace {

// Nanoseconds in one second; the window's times, the ranges' values and the parsed spans are all
// integer nanoseconds, so a value in seconds is multiplied by this.
constexpr int64_t kSecond = 1'000'000'000;

TEST(CheckRange, ReadsEveryFormAndAlertsAsPluginsDo) {
  struct Case {
    const char* text;
    RangeUnit unit;
    // Durations come back as plain seconds ("1m1.5s" as 60 + 1.5 = "61.5"), while plain numbers
    // keep the form they were written in, such as ".5:5E-1".
    const char* shown;               // as performance data carries it
    std::vector<double> alerting;    // in seconds (or counts)
    // Values that must not alert, in the same units as the alerting ones.
    std::vector<double> quiet;
  };
  const Case cases[] = {
      {"10", RangeUnit::Seconds, "10", {-0.1, 10.001, 11}, {0, 5, 10}},
      {"10:", RangeUnit::Seconds, "10:", {9.999, 0, -5}, {10, 1e6}},
      {"~:10", RangeUnit::Seconds, "~:10", {10.5, 1e6}, {10, -1e6}},
      {"10:20", RangeUnit::Seconds, "10:20", {9, 21}, {10, 15, 20}},
      {"@10:20", RangeUnit::Seconds, "@10:20", {10, 15, 20}, {9.999, 20.001}},
      {"500ms", RangeUnit::Seconds, "0.5", {0.500000001}, {0.5, 0}},
      {"250µs:1m1.5s", RangeUnit::Seconds, "0.00025:61.5", {0.000249, 61.6}, {0.00025, 61.5}},
      {"250us", RangeUnit::Seconds, "0.00025", {0.0003}, {0.00025}},
      {"@~:15m", RangeUnit::Seconds, "@~:900", {900, -1}, {900.5}},
      {"-1.5:-0.5", RangeUnit::Seconds, "-1.5:-0.5", {0, -2}, {-1, -1.5}},
      {"1e-6", RangeUnit::Seconds, "1e-6", {0.000002, -0.000001}, {0, 0.000001}},
      {".5:5E-1", RangeUnit::Seconds, ".5:5E-1", {0.4, 0.6}, {0.5}},
      {"@+2.5e+1:1.5e2", RangeUnit::Seconds, "@+2.5e+1:1.5e2", {25, 150}, {24.9, 150.1}},
      {"-1e-3:0.00", RangeUnit::Seconds, "-1e-3:0.00", {-0.0011, 0.0001}, {-0.001, 0}},
      {"3", RangeUnit::Count, "3", {4, 16}, {0, 3}},
      {"1e1", RangeUnit::Count, "1e1", {11}, {10}},
      {"1:15", RangeUnit::Count, "1:15", {0, 16}, {1, 15}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto r = parseRange(c.text, c.unit);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->text(), c.shown);
    // Values are rounded to whole nanoseconds before the check, so 0.500000001 becomes 500000001
    // and alerts against "500ms" by a single nanosecond; counts are scaled by 1e9 the same way, so
    // "3" is compared with 3000000000.
    for (double v : c.alerting) EXPECT_TRUE(r->alerts(static_cast<Int128>(std::llround(v * 1e9)))) << v;
    for (double v : c.quiet) EXPECT_FALSE(r->alerts(static_cast<Int128>(std::llround(v * 1e9)))) << v;
  }
}

// The refused texts include a start above its end, three parts, a bare "@", an empty start,
// amounts finer than one nanosecond ("0.0000000001", "1.5e-9"), a space before a unit, a trailing
// dot, duration units given for a count, and inf, nan and hex numbers.
TEST(CheckRange, RefusesWhatIsNoRange) {
  for (const auto& [text, unit] : std::vector<std::pair<const char*, RangeUnit>>{
           {"", RangeUnit::Seconds}, {"abc", RangeUnit::Seconds}, {"20:10", RangeUnit::Seconds},
           {"1:2:3", RangeUnit::Seconds}, {"@", RangeUnit::Seconds}, {":5", RangeUnit::Seconds},
           {"0.0000000001", RangeUnit::Seconds}, {"5 ms", RangeUnit::Seconds}, {"1.", RangeUnit::Seconds},
           {"2ms", RangeUnit::Count}, {"1m", RangeUnit::Count}, {"1.5e-9", RangeUnit::Seconds},
           {"1e99", RangeUnit::Seconds}, {"1e", RangeUnit::Seconds}, {"e5", RangeUnit::Seconds},
           {"1e+", RangeUnit::Seconds}, {"inf", RangeUnit::Seconds}, {"nan", RangeUnit::Seconds},
           {"0x10", RangeUnit::Seconds}, {".", RangeUnit::Seconds}}) {
    EXPECT_FALSE(parseRange(text, unit).has_value()) << text;
  }
  // The message for reversed bounds quotes the text and names the reason, not just that parsing
  // failed.
  EXPECT_EQ(parseRange("20:10", RangeUnit::Seconds).error(), "not a range: '20:10' (its start is above its end)");
}

// Every option of the reader that takes a time span reads it one way:
// seconds, the meter's durations, days, and whole days before a duration.
TEST(Options, OneTimeSpanSyntaxForEveryOption) {
  // Both constants are nanoseconds, kDay being 86400 of kS.
  constexpr Int128 kS = 1'000'000'000, kDay = 86400 * kS;
  // "9d23h59m" is one minute short of ten days, and "1.5d" is kDay * 3 / 2; whole days may only
  // lead a duration, so a bare number after "d", a second "d", a negative part, fractional days
  // before a duration and a space are each refused.
  const std::pair<const char*, std::optional<Int128>> spans[] = {
      {"90", 90 * kS},         {"0.5", kS / 2},          {"500ms", kS / 2},     {"1h0m0s", 3600 * kS},
      {"15m", 900 * kS},       {"250us", 250'000},       {"1d", kDay},          {"1.5d", kDay * 3 / 2},
      {"9d23h59m", 10 * kDay - 60 * kS},                 {"2d500ms", 2 * kDay + kS / 2},
      {"0d", 0},               {"d", std::nullopt},      {"1d12", std::nullopt}, {"1d1d", std::nullopt},
      {"1d-1h", std::nullopt}, {"1.5d1h", std::nullopt}, {"1 d", std::nullopt}, {"1dh", std::nullopt}};
  for (const auto& [text, want] : spans) {
    EXPECT_EQ(parseThresholdNumber(text, RangeUnit::Seconds), want) << text;
    // Refused texts and zero skip the option round trip, since the max-age message asks for a
    // positive number and a certificate bound of zero turns that bound off.
    if (!want || *want <= 0) continue;
    // The same text for each option, where each takes it.
    Options o;
    o.maxAge = text;
    o.warningCertificate = text;
    o.criticalCertificate = text;
    // maxAgeOf gives the age in nanoseconds, the same figure the span parser returned.
    const auto age = maxAgeOf(o);
    ASSERT_TRUE(age.has_value()) << text;
    // The wanted value is an Int128 and the options hold int64_t, so it is narrowed before
    // comparing.
    EXPECT_EQ(*age, std::optional<int64_t>(static_cast<int64_t>(*want))) << text;
    const auto t = thresholdsOf(o);
    ASSERT_TRUE(t.has_value()) << text;
    EXPECT_EQ(t->warningCertificate, static_cast<int64_t>(*want)) << text;
    EXPECT_EQ(t->criticalCertificate, static_cast<int64_t>(*want)) << text;
  }
  Options bad;
  bad.maxAge = "1d12";
  // Each option names itself in its error, and max-age words the problem differently from the
  // certificate bounds.
  EXPECT_EQ(maxAgeOf(bad).error(), "--max-age: not a positive number of seconds or duration: '1d12'");
  // Reset so that only the certificate option carries a bad text for thresholdsOf to report.
  bad = {};
  // "9d23h59" is refused where "9d23h59m" is accepted, because the last number has no unit.
  bad.warningCertificate = "9d23h59";
  EXPECT_EQ(thresholdsOf(bad).error(), "--warning-certificate: not a duration, seconds or days (28d): '9d23h59'");
}

// decimalText writes a nanosecond count as seconds with no trailing zeros and no rounding: 1
// becomes "0.000000001", and INT64_MAX keeps all nine fraction digits.
TEST(CheckRange, WritesDecimalsExactly) {
  const std::pair<Int128, const char*> cases[] = {
      {0, "0"}, {kSecond, "1"}, {500'000'000, "0.5"}, {-123'000, "-0.000123"}, {61'500'000'000, "61.5"},
      {1, "0.000000001"}, {static_cast<Int128>(INT64_MAX), "9223372036.854775807"}, {-3 * kSecond, "-3"}};
  for (const auto& [value, text] : cases) EXPECT_EQ(decimalText(value), text);
}

// Reports every `interval` seconds from 10:00:00 UTC, T1 half a second after
// each header; "e" in `pattern` is an error line instead, "s" a start line.
struct LogBuilder {
  // The meter's texts used to write each line; kZhCN gives a log written in Chinese.
  const i18nDict& d = kEnUS;
  std::string server = "ntp.example.net:123";
  // Added to `at` after each report or error, so entries keep one interval apart.
  int interval = 5;
  int at = 0;  // seconds after 10:00:00
  // The log written so far, handed to windowOf.
  std::string text;

  // Formats `seconds` after 10:00 as HH:MM:SS plus the given fraction digits; 3725 gives
  // "11:02:05" followed by the fraction.
  std::string clock(int seconds, const char* fraction) const {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d.%s", 10 + seconds / 3600, seconds / 60 % 60, seconds % 60, fraction);
    return buffer;
  }
  // Written as ::start because the member start hides the free function that renders the start
  // line.
  LogBuilder& start() {
    text += ::start(d, server, interval);
    return *this;
  }
  // The defaults give a 1 ms offset, 20 ms delay, stratum 2 and LI 0, the figures the verdict
  // lines below quote.
  LogBuilder& good(int64_t offsetNs = 1'000'000, int64_t delayNs = 20'000'000, int stratum = 2, int li = 0) {
    char header[32];
    // The header keeps only HH:MM:SS, dropping the ".0" that clock appends.
    std::snprintf(header, sizeof header, "2026-12-17 %s", clock(at, "0").substr(0, 8).c_str());
    // The report's clock times sit at .5 and .52 of the same second, so its T1 is half a second
    // after the header.
    std::string r = report(d, header, server, stratum, clock(at, "5"), clock(at, "52"), delayNs, offsetNs);
    // A nonzero leap indicator is patched into the rendered report text.
    if (li != 0) r.replace(r.find("LI=0"), 4, "LI=" + std::to_string(li));
    text += r;
    at += interval;
    return *this;
  }
  // An error line carries no clock time of its own, but `at` still moves on, so later reports stay
  // on schedule.
  LogBuilder& error() {
    text += errorLine(d.ErrRead);
    at += interval;
    return *this;
  }
  // Appends any text as a line of its own, such as a key establishment or a line from another
  // program.
  LogBuilder& line(const std::string& l) {
    text += l + "\n";
    return *this;
  }
};

// The UTC instant, in nanoseconds, of 10:00:00 on the builder's day plus `seconds`, the clock
// against which verdicts are judged.
UnixNanos at10(int seconds) { return civilAsUtcSeconds(CivilTime{2026, 12, 17, 10, 0, 0, 0}) * kSecond + seconds * kSecond; }

// Writes each text to its own file, newest first, and reads a window of `size` entries; `budget`
// is how much is read at first, and `nts` says the settings expect NTS, so certificates are looked
// for further back.
std::expected<CheckWindow, std::string> windowOf(const std::vector<std::string>& texts, size_t size = 3,
                                                 std::optional<std::string> server = std::nullopt,
                                                 int64_t budget = 64 * 1024, bool nts = false) {
  TempDir dir;
  std::vector<std::string> paths;
  for (size_t i = 0; i < texts.size(); ++i) {
    paths.push_back(dir.file("log" + std::to_string(i)));
    writeFile(paths.back(), texts[i]);
  }
  auto logs = openTailLogs(paths);
  // Errors become text here, so the tests can compare whole messages.
  if (!logs) return std::unexpected(logs.error().text());
  // The log's clock times are read as UTC, matching at10.
  ZoneTimes zone(utcZone());
  auto w = readWindow(*logs, zone, size, server, budget, 0, nts);
  // The server is passed along so that a missing one is named in the message.
  if (!w) return std::unexpected(windowProblemText(Language::English, w.error(), server));
  return std::move(*w);
}

// Builds thresholds from short names: w and c for offset, wd and cd for delay, and the stratum
// pair; each text must parse.
CheckThresholds thresholds(std::initializer_list<std::pair<const char*, const char*>> given) {
  CheckThresholds t;
  for (const auto& [name, text] : given) {
    const std::string n = name;
    // Stratum bounds are counts and the others seconds, so "4" means stratum 4 rather than four
    // seconds.
    const RangeUnit unit = n.ends_with("stratum") ? RangeUnit::Count : RangeUnit::Seconds;
    Range r = *parseRange(text, unit);
    if (n == "w") t.warning = r;
    if (n == "c") t.critical = r;
    if (n == "wd") t.warningDelay = r;
    if (n == "cd") t.criticalDelay = r;
    if (n == "wstratum") t.warningStratum = r;
    if (n == "cstratum") t.criticalStratum = r;
  }
  return t;
}

TEST(CheckVerdict, StatesOverSmallLogs) {
  struct Case {
    const char* name;
    std::string log;
    CheckThresholds thresholds;
    // The judging time; with reports at 0, 5 and 10 s, the newest T1 is at 10.5 s.
    int nowAfter;  // seconds after 10:00:00
    CheckState state;
    std::string says;
  };
  using L = LogBuilder;
  // Warnings need every report in the window outside the range: one report within keeps "grace"
  // Ok, and in "grace counts only the window" the good first report falls out of the three-entry
  // window. Staleness counts from the newest T1, so 26 - 10.5 = 15.5 s is stale and 25 - 10.5 =
  // 14.5 s is not.
  const Case cases[] = {
      {"all good", L().start().good().good().good().text, thresholds({{"w", "0.1"}, {"c", "1"}}), 12,
       CheckState::Ok, "ntp.example.net:123: offset 1ms, delay 20ms, stratum 2, 3 of 3 answered|"},
      {"offset over warning in every report", L().start().good(-200'000'000).good(300'000'000).good(-250'000'000).text,
       thresholds({{"w", "100ms"}, {"c", "1"}}), 12, CheckState::Warning,
       "offset -250ms outside warning range 0.1 in all 3 reports - offset -250ms"},
      {"grace: one report within", L().start().good(200'000'000).good(1'000'000).good(300'000'000).text,
       thresholds({{"w", "0.1"}}), 12, CheckState::Ok, "3 of 3 answered"},
      {"grace counts only the window", L().start().good(1'000'000).good(200'000'000).good(300'000'000).good(400'000'000).text,
       thresholds({{"w", "0.1"}}), 17, CheckState::Warning, "outside warning range 0.1 in all 3 reports"},
      {"critical beats warning of the same figure", L().start().good(2 * kSecond).good(3 * kSecond).good(2 * kSecond).text,
       thresholds({{"w", "1"}, {"c", "1.5"}}), 12, CheckState::Critical,
       "offset 2s outside critical range 1.5 in all 3 reports - offset 2s"},
      {"delay and stratum named both", L().start().good(0, 90'000'000, 5).good(0, 80'000'000, 5).text,
       thresholds({{"wd", "50ms"}, {"cd", "85ms"}, {"wstratum", "4"}}), 7, CheckState::Warning,
       "delay 80ms outside warning range 0.05 in all 2 reports, stratum 5 outside warning range 4 in all 2 reports"},
      {"every entry an error", L().start().good().error().error().error().text, {}, 17, CheckState::Critical,
       "no reply in the last 3 measurements, newest: [ERROR] Read response failed: read udp 127.0.0.1:1->127.0.0.1:2: "
       "i/o timeout - 0 of 3 answered|offset=U delay=U stratum=U answered=0%;;;0;100 age=1.5s;;15\n"},
      {"errors and reports: judged on the reports", L().start().good(300'000'000).error().good(400'000'000).text,
       thresholds({{"w", "0.1"}}), 12, CheckState::Warning, "in all 2 reports - offset 400ms, delay 20ms, stratum 2, 2 of 3 answered"},
      {"newest unsynchronised", L().start().good().good().good(1'000'000, 20'000'000, 2, 3).text, {}, 12,
       CheckState::Critical, "server not synchronised (LI=3, stratum 2) - "},
      {"stratum 16", L().start().good().good(0, 1, 16).text, {}, 7, CheckState::Critical,
       "server not synchronised (LI=0, stratum 16)"},
      {"an older report unsynchronised", L().start().good(1, 1, 16).good().good().text, {}, 12, CheckState::Ok,
       "3 of 3 answered"},
      {"stale", L().start().good().good().good().text, {}, 10 + 16, CheckState::Critical,
       "record stale: newest entry 15.5s old, more than 15s - offset 1ms"},
      // The age runs from the newest T1, to the millisecond: the same figure as the rule's.
      {"just within the age", L().start().good().good().good().text, {}, 10 + 15, CheckState::Ok, "age=14.5s;;15\n"},
      // The errors are placed an interval apart after the report: the newest at 15 s.
      {"errors dated from the report before them", L().start().good().error().error().error().text, {}, 15 + 15,
       CheckState::Ok, "1 of 4 answered"},
      {"errors dated: not stale", L().start().good().good().error().error().text, {}, 15 + 15, CheckState::Ok,
       "2 of 4 answered"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cases named "errors dated" read four entries, so the report before the errors is in the
    // window and dates them.
    const auto w = windowOf({c.log}, std::string(c.name).starts_with("errors dated") ? 4 : 3);
    ASSERT_TRUE(w.has_value()) << w.error();
    const CheckVerdict v = judge(*w, c.thresholds, at10(c.nowAfter), Language::English);
    EXPECT_EQ(v.state, c.state) << v.line;
    // Only a telling part of the line is checked, as a substring.
    EXPECT_NE(v.line.find(c.says), std::string::npos) << v.line;
    // A verdict is exactly one line: its only line feed is the last character.
    EXPECT_EQ(v.line.find('\n'), v.line.size() - 1);
  }
  // An error's place dates the record: stale once that is too long ago.
  const auto w = windowOf({LogBuilder().start().good().error().text});
  EXPECT_NE(judge(*w, {}, at10(5 + 16), Language::English).line.find("record stale: newest entry 15.5s old"),
            std::string::npos);
  EXPECT_EQ(judge(*w, {}, at10(5 + 15), Language::English).state, CheckState::Ok);
}

TEST(CheckVerdict, WholeLinesInBothLanguages) {
  // The newer offset is -1.5 ms, outside "1ms", while "@10:20" alerts only from 10 to 20 s, so the
  // state is Warning and not Critical.
  const auto w = windowOf({LogBuilder().start().good(-1'234'000, 250'000).good(-1'500'000, 300'000).text});
  ASSERT_TRUE(w.has_value());
  const CheckThresholds t = thresholds({{"w", "1ms"}, {"c", "@10:20"}, {"wd", "~:1"}});
  // The performance data gives values in seconds, each followed by its warning and critical range
  // texts; the delay has only a warning range, and the age is 7 - 5.5 = 1.5 s.
  EXPECT_EQ(judge(*w, t, at10(7), Language::English).line,
            "NTPMETER WARNING - ntp.example.net:123: offset -1.5ms outside warning range 0.001 in all 2 reports - "
            "offset -1.5ms, delay 300µs, stratum 2, 2 of 2 answered"
            "|offset=-0.0015s;0.001;@10:20 delay=0.0003s;~:1 stratum=2 answered=100%;;;0;100 age=1.5s;;15\n");
  EXPECT_EQ(judge(*w, t, at10(7), Language::Chinese).line,
            "NTPMETER WARNING - ntp.example.net:123: 偏移 -1.5ms 超出警告范围 0.001，最近 2 次报告均如此；"
            "偏移 -1.5ms，延迟 300µs，层级 2，2 次中 2 次有应答"
            "|offset=-0.0015s;0.001;@10:20 delay=0.0003s;~:1 stratum=2 answered=100%;;;0;100 age=1.5s;;15\n");
  EXPECT_EQ(unknownVerdict("log: No such file or directory").line, "NTPMETER UNKNOWN - log: No such file or directory\n");
  // The newest error of a meter of the other language, in the line's own: the cause as logged.
  LogBuilder chinese{.d = kZhCN};
  const auto w3 = windowOf({chinese.start().good().error().error().error().text});
  ASSERT_TRUE(w3.has_value());
  EXPECT_NE(judge(*w3, {}, at10(16), Language::English)
                .line.find("newest: [ERROR] Read response failed: read udp 127.0.0.1:1->127.0.0.1:2: i/o timeout - "),
            std::string::npos);
  EXPECT_NE(judge(*w3, {}, at10(16), Language::Chinese).line.find("[错误] 接收响应失败: read udp 127.0.0.1:1->"),
            std::string::npos);
  // A '|' of the log's would begin the performance data.
  LogBuilder odd;
  odd.server = "a|b:123";
  const auto w2 = windowOf({odd.start().good().text});
  EXPECT_EQ(judge(*w2, {}, at10(1), Language::English).line.substr(0, 26), "NTPMETER OK - a/b:123: off");
}

// A key establishment's line naming certificates valid until `until` (UTC here).
std::string keyExchangeLine(const std::string& until) {
  // Only `until` varies; the other fields of the key establishment stay fixed.
  return fillFormat(kEnUS.KeyExchange, {"ntp.example.net:4460", "TLSv1.3", "AEAD_AES_SIV_CMAC_256", 8,
                                        "ntp.example.net:123", until, 0, "12.5ms"});
}

// Default bounds are 28d (2419200 s) to warn and 7d (604800 s) for critical, as the performance
// data shows. An end 20 days, 1 h 59 m 53 s after the judging time leaves 1735193 s, less than
// 28d, so Warning, while the text rounds it down to "20d".
TEST(CheckVerdict, NtsCertificatesByTheirTimeLeft) {
  struct Case {
    const char* until;  // the newest key establishment's
    std::vector<std::pair<const char*, const char*>> bounds;
    CheckState state;
    const char* says;  // in the line, or "" for nothing of it
    // The certificate datum that must end the line; a bound turned off leaves its field empty or
    // absent.
    const char* perf;
  };
  // Judged at 10:00:07 on 2026-12-17.
  const Case cases[] = {
      {"2029-01-01 00:00:00", {}, CheckState::Ok, "", "certificate=64418393s;2419200:;604800:"},
      {"2027-01-06 12:00:00", {}, CheckState::Warning,
       "NTS certificates valid until 2027-01-06 12:00:00, 20d left, less than 28d - ",
       "certificate=1735193s;2419200:;604800:"},
      {"2026-12-20 09:00:00", {}, CheckState::Critical,
       "NTS certificates valid until 2026-12-20 09:00:00, 2d left, less than 7d - ",
       "certificate=255593s;2419200:;604800:"},
      {"2026-12-17 10:30:00", {{"--critical-certificate", "0"}}, CheckState::Warning,
       "NTS certificates valid until 2026-12-17 10:30:00, 29m53s left, less than 28d - ", "certificate=1793s;2419200:"},
      {"2026-12-20 09:00:00", {{"--warning-certificate", "0"}, {"--critical-certificate", "36h"}}, CheckState::Ok, "",
       "certificate=255593s;;129600:"},
      {"2027-01-06 12:00:00", {{"--warning-certificate", "1814400"}}, CheckState::Warning, "less than 21d",
       "certificate=1735193s;1814400:;604800:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.until);
    const auto w = windowOf({LogBuilder().start().line(keyExchangeLine(c.until)).good().good().text});
    ASSERT_TRUE(w.has_value());
    EXPECT_TRUE(w->nts);
    Options o;
    for (const auto& [name, value] : c.bounds) {
      (std::string(name) == "--warning-certificate" ? o.warningCertificate : o.criticalCertificate) = value;
    }
    const auto t = thresholdsOf(o);
    ASSERT_TRUE(t.has_value()) << t.error();
    const CheckVerdict v = judge(*w, *t, at10(7), Language::English);
    EXPECT_EQ(v.state, c.state) << v.line;
    // An empty `says` means the line must not mention certificates at all.
    if (*c.says != '\0') {
      EXPECT_NE(v.line.find(c.says), std::string::npos) << v.line;
    } else {
      EXPECT_EQ(v.line.find("certificates valid"), std::string::npos) << v.line;
    }
    EXPECT_TRUE(v.line.ends_with(" " + std::string(c.perf) + "\n")) << v.line;
  }
  const auto warned = windowOf({LogBuilder().start().line(keyExchangeLine("2027-01-06 12:00:00")).good().text});
  // Judged at 2 s, five seconds earlier than the cases above, so 1735198 s are left; the empty
  // options give the default offset bounds 60 and 120.
  EXPECT_EQ(judge(*warned, *thresholdsOf({}), at10(2), Language::Chinese).line,
            "NTPMETER WARNING - ntp.example.net:123: NTS 证书有效期至 2027-01-06 12:00:00，剩余 20d，少于 28d；"
            "偏移 1ms，延迟 20ms，层级 2，1 次中 1 次有应答"
            "|offset=0.001s;60;120 delay=0.02s stratum=2 answered=100%;;;0;100 age=1.5s;;15 "
            "certificate=1735198s;2419200:;604800:\n");
  // Settings that say NTS, and no key establishment in the server's newest run: undetermined.
  const auto none = windowOf({LogBuilder().start().line(keyExchangeLine("2027-01-06 12:00:00")).good().start().good().text},
                             3, std::nullopt, 64 * 1024, true);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->certificateExpiry.has_value());
  const CheckVerdict u = judge(*none, *thresholdsOf({}), at10(12), Language::English);
  EXPECT_EQ(u.state, CheckState::Ok);
  EXPECT_TRUE(u.line.ends_with(" certificate=U\n")) << u.line;
  // A record that is not NTS says nothing of certificates.
  const auto plain = windowOf({LogBuilder().start().good().text});
  EXPECT_EQ(judge(*plain, *thresholdsOf({}), at10(2), Language::English).line.find("certificate"), std::string::npos);
  // The bounds as users write them.
  struct Bound {
    const char* text;
    // A bound of zero is valid but switches the check off.
    std::optional<int64_t> seconds;  // none: off
    bool ok;
  };
  for (const Bound& b : {Bound{"28d", 28 * 86400, true}, Bound{"1.5d", 129600, true}, Bound{"36h", 129600, true},
                         Bound{"600", 600, true}, Bound{"0", std::nullopt, true}, Bound{"0d", std::nullopt, true},
                         Bound{"d", std::nullopt, false}, Bound{"-1d", std::nullopt, false},
                         Bound{"soon", std::nullopt, false}, Bound{"1e300d", std::nullopt, false}}) {
    // The parsed bound is in nanoseconds; "36h" and "1.5d" both give 129600 s, and "1e300d" is
    // refused as out of range.
    const auto parsed = parseCertificateBound(b.text);
    ASSERT_EQ(parsed.has_value(), b.ok) << b.text;
    if (b.ok) {
      EXPECT_EQ(*parsed, b.seconds ? std::optional<int64_t>(*b.seconds * kSecond) : std::nullopt) << b.text;
    }
  }
}

TEST(CheckWindow, ReadsBackToTheNewestKeyExchangeAsFarAsItMay) {
  // The key establishment a day of reports back, more than the first stretch holds.
  LogBuilder log;
  log.interval = 1;
  log.start().line(keyExchangeLine("2027-01-06 12:00:00"));
  for (int i = 0; i < 2000; ++i) log.good();
  // The log is over four first stretches long, so the key establishment is found only by reading
  // on.
  ASSERT_GT(log.text.size(), 4u * 64 * 1024);
  const auto found = windowOf({log.text}, 3, std::nullopt, 64 * 1024, true);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->certificatesUntil, "2027-01-06 12:00:00");
  EXPECT_EQ(found->certificateExpiry, civilAsUtcSeconds(CivilTime{2027, 1, 6, 12, 0, 0, 0}) * kSecond);
  // Without settings that say NTS the check reads only what the window needs.
  EXPECT_FALSE(windowOf({log.text}).value().certificateExpiry.has_value());
  // Beyond the reach, none: the record may not be NTS at all.
  LogBuilder distant;
  distant.interval = 1;
  distant.start().line(keyExchangeLine("2027-01-06 12:00:00"));
  while (distant.text.size() < static_cast<size_t>(kCertificateReach) + (1 << 20)) distant.good();
  const auto beyond = windowOf({distant.text}, 3, std::nullopt, 64 * 1024, true);
  ASSERT_TRUE(beyond.has_value());
  EXPECT_TRUE(beyond->nts);
  EXPECT_FALSE(beyond->certificateExpiry.has_value());
}

TEST(CheckWindow, TheServerOfTheNewestStartLine) {
  LogBuilder a;
  // Offsets of 1 and 2 ns tell the reports apart in the window.
  a.start().good(1).good(2);
  LogBuilder b;
  b.server = "other:123";
  // Starts the second run where the first ended, so the times keep rising.
  b.at = a.at;
  b.start().good(7).error();
  const std::string log = a.text + b.text;
  // With no server given, the window follows the newest start line, and entries run newest first:
  // the error, then offset 7.
  auto w = windowOf({log});
  ASSERT_TRUE(w.has_value());
  EXPECT_EQ(w->server, "other:123");
  ASSERT_EQ(w->entries.size(), 2u);  // fewer than asked: the record holds no more
  EXPECT_FALSE(w->entries[0].report);
  EXPECT_EQ(w->entries[1].offset, 7);
  // Naming the first server skips the newer run and takes its reports, newest first.
  w = windowOf({log}, 3, "ntp.example.net:123");
  ASSERT_TRUE(w.has_value());
  EXPECT_EQ(w->entries.size(), 2u);
  EXPECT_EQ(w->entries[0].offset, 2);
  // A log without any measurement, or an empty one, is an error, and the message names the server
  // when one was asked for.
  EXPECT_EQ(windowOf({log}, 3, "nobody:1").error().substr(0, 30), "no measurement of nobody:1 in ");
  EXPECT_EQ(windowOf({"foreign\n"}).error().substr(0, 18), "no measurement in ");
  EXPECT_EQ(windowOf({""}).error().substr(0, 18), "no measurement in ");
}

TEST(CheckWindow, ErrorsOnlySinceTheStartAreDatedByTheLog) {
  TempDir dir;
  // A report, then a restart followed only by errors: nothing since the restart gives a time.
  writeFile(dir.file("log"), LogBuilder().start().good().start().error().error().text);
  auto logs = openTailLogs({dir.file("log")});
  ZoneTimes zone(utcZone());
  const auto w = readWindow(*logs, zone, 3, std::nullopt, 64 * 1024);
  ASSERT_TRUE(w.has_value());
  // The report of the run before counts, but dates nothing after the restart.
  ASSERT_EQ(w->entries.size(), 3u);
  // The newest error is dated by the file's modification time, and the errors before it get no
  // time at all.
  EXPECT_EQ(w->entries[0].time, (*logs)[0].modifiedNanos);
  EXPECT_EQ(w->entries[1].time, std::nullopt);
  EXPECT_EQ(w->intervalSeconds, 5);
}

// The scan back for a line: through the pieces, across the blocks it reads,
// never taking a line whose line feed is not written, one too long for any
// entry, or one beyond its reach.
TEST(CheckWindow, ScansBackForTheNewestLineItWants) {
  // 64 KiB minus three, so "KE 1\n" + filler + "\n" runs 65539 bytes and the line lies past the
  // first 64 KiB block.
  const std::string filler(64 * 1024 - 3, 'x');
  const std::string overlong(100 * 1024, 'y');
  const std::string straddling = "KE " + std::string(100, 'z');
  struct Case {
    const char* what;
    std::vector<std::string> pieces;  // newest first
    int64_t reach;
    // fromEnd counts bytes from the end of the newest piece back to where the line begins, across
    // pieces.
    std::optional<std::pair<std::string, int64_t>> found;  // the line, how far from the end it starts
  };
  // "in the newest": "a\nKE 1\nb\nc\n" is 11 bytes and KE 1 starts at 2, so 9 from the end. A torn
  // line in the newest piece is skipped, while an older piece's last line counts without its line
  // feed, that piece being finished.
  const Case cases[] = {
      {"in the newest", {"a\nKE 1\nb\nc\n"}, 1 << 20, std::pair{"KE 1", 9}},
      {"the newest of two", {"KE 1\nKE 2\nb\n"}, 1 << 20, std::pair{"KE 2", 7}},
      {"a line begun, no line feed yet", {"b\nKE torn"}, 1 << 20, std::nullopt},
      {"before a torn one", {"KE 1\nKE torn"}, 1 << 20, std::pair{"KE 1", 5 + 7}},
      {"the log's first line", {"KE 1\nb\n"}, 1 << 20, std::pair{"KE 1", 7}},
      {"in an older piece", {"b\n", "KE 1\nc\n", "KE 0\n"}, 1 << 20, std::pair{"KE 1", 2 + 7}},
      {"an older piece's last line without its line feed", {"b\n", "c\nKE 1"}, 1 << 20, std::pair{"KE 1", 2 + 4}},
      {"across a block's edge", {"KE 1\n" + filler + "\n"}, 1 << 20,
       std::pair{"KE 1", 5 + static_cast<int64_t>(filler.size()) + 1}},
      {"a line across a block's edge", {straddling + "\n" + std::string(64 * 1024 - 50, 'w') + "\n"}, 1 << 20,
       std::pair{straddling, static_cast<int64_t>(straddling.size() + 64 * 1024 - 48)}},
      {"beyond its reach", {"KE 1\n" + filler + "\n"}, 1024, std::nullopt},
      {"inside a line too long for an entry", {"KE" + overlong + "\nb\n"}, 1 << 20, std::nullopt},
      {"before a line too long for an entry", {"KE 1\n" + overlong + "\nb\n"}, 1 << 20,
       std::pair{"KE 1", 5 + static_cast<int64_t>(overlong.size()) + 3}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::vector<std::string> paths;
    for (size_t i = 0; i < c.pieces.size(); ++i) {
      paths.push_back(dir.file("log" + std::to_string(i)));
      writeFile(paths.back(), c.pieces[i]);
    }
    auto logs = openTailLogs(paths);
    ASSERT_TRUE(logs.has_value()) << c.what;
    // The result is nested: the outer level reports whether reading worked, the inner one whether
    // a matching line was found.
    const auto found = findLastLine(*logs, c.reach, [](std::string_view line) { return line.starts_with("KE "); });
    ASSERT_TRUE(found.has_value()) << c.what;
    ASSERT_EQ(found->has_value(), c.found.has_value()) << c.what;
    if (!c.found) continue;
    EXPECT_EQ((*found)->line, c.found->first) << c.what;
    EXPECT_EQ((*found)->fromEnd, c.found->second) << c.what;
  }
}

TEST(CheckWindow, OneLogReadOnIntoItsRotatedPieces) {
  TempDir dir;
  const std::string log = dir.file("ntp_speedtest.log");
  LogBuilder b;
  // Reports at 0, 5 and 10 s, then an error one interval later, spread over the pieces below.
  b.start().good(1).good(2);
  const std::string oldest = b.text;
  b.text.clear();
  b.good(3);
  const std::string older = b.text;
  b.text.clear();
  b.error();
  // copytruncate with compress and delaycompress: the live log empty, .1 plain, .2 compressed.
  writeFile(log, "");
  writeFile(log + ".1", older + b.text);
  writeFile(log + ".2.gz", gzipped(oldest));
  // Rotated pieces are read only up to the first missing number, so .4 is never opened because .3
  // is absent.
  writeFile(log + ".4", LogBuilder().start().good(99).text);  // past the first missing number
  auto logs = openRotatedLogs(log);
  ASSERT_TRUE(logs.has_value()) << logs.error().text();
  ASSERT_EQ(logs->size(), 3u);
  EXPECT_EQ((*logs)[2].path, log + ".2.gz");
  ZoneTimes zone(utcZone());
  const auto w = readWindow(*logs, zone, 4, std::nullopt, 64 * 1024);
  ASSERT_TRUE(w.has_value()) << windowProblemText(Language::English, w.error(), std::nullopt);
  ASSERT_EQ(w->entries.size(), 4u);
  EXPECT_FALSE(w->entries[0].report);
  // The error sits an interval after the report at 10.5 s, at 15.5 s.
  EXPECT_EQ(w->entries[0].time, at10(15) + kSecond / 2);  // an interval after the report before it
  EXPECT_EQ(w->entries[1].offset, 3);
  EXPECT_EQ(w->entries[3].offset, 1);
  EXPECT_EQ(w->entries[3].time, at10(0) + kSecond / 2);  // a report's time is its T1
  EXPECT_EQ(w->intervalSeconds, 5);                        // from the start line in the oldest piece
  // A missing log is an error that names its path.
  EXPECT_EQ(openRotatedLogs(dir.file("missing.log")).error().path, dir.file("missing.log"));
}

// However little is read at first, the window is the one the whole log gives.
TEST(CheckWindow, TheSameWindowFromAnyFirstStretch) {
  LogBuilder main;
  main.start();
  // Errors at i % 7 == 3 and foreign lines at i % 11 == 5 scatter other kinds of line among the
  // reports.
  for (int i = 0; i < 40; ++i) {
    if (i % 7 == 3) {
      main.error();
    } else {
      main.good(i * 1000);
    }
    if (i % 11 == 5) main.line("a line of some other program");
  }
  LogBuilder other;
  other.server = "other:123";
  other.at = main.at;
  other.start().good(5).error();
  // Copies main's server and interval, so its new start line opens a second run for that server.
  LogBuilder back = main;  // the first server again, in a run begun before the stretch read
  back.text.clear();
  back.at = other.at;
  back.start();
  // Errors where i % 4 == 1, reports otherwise, with offsets above 100000 ns so they cannot be
  // mistaken for main's.
  for (int i = 0; i < 30; ++i) i % 4 == 1 ? back.error() : back.good(100'000 + i);
  const std::string log = main.text + other.text + back.text;

  // Sizes run from one entry to more than either run of either server holds.
  for (const size_t size : {1u, 3u, 10u, 60u}) {
    for (const std::optional<std::string>& server : {std::optional<std::string>(), std::optional<std::string>("other:123")}) {
      // A reference window read with a first stretch of 1 GiB, which takes in the whole log.
      const auto whole = windowOf({log}, size, server, int64_t{1} << 30);
      ASSERT_TRUE(whole.has_value());
      // From a single byte upward, each first stretch must yield the same entries, server and
      // interval as the whole log.
      for (const int64_t budget : {1, 40, 300, 1000, 5000}) {
        SCOPED_TRACE(testing::Message() << "size " << size << " budget " << budget << " " << server.value_or("-"));
        const auto w = windowOf({log}, size, server, budget);
        ASSERT_TRUE(w.has_value()) << w.error();
        EXPECT_EQ(w->server, whole->server);
        EXPECT_EQ(w->intervalSeconds, 5);
        ASSERT_EQ(w->entries.size(), whole->entries.size());
        for (size_t i = 0; i < w->entries.size(); ++i) {
          EXPECT_EQ(w->entries[i].report, whole->entries[i].report) << i;
          EXPECT_EQ(w->entries[i].offset, whole->entries[i].offset) << i;
          EXPECT_EQ(w->entries[i].time, whole->entries[i].time) << i;
        }
      }
    }
  }
}

TEST(CheckWindow, WithoutAStartLineInViewTheReportsTellServerAndInterval) {
  LogBuilder b;
  b.interval = 7;
  b.start();
  for (int i = 0; i < 200; ++i) b.good(i);
  b.error();
  // 2000 bytes do not reach back to the start line, so server and interval of 7 s must come from
  // the reports.
  const auto w = windowOf({b.text}, 2, std::nullopt, 2000);
  ASSERT_TRUE(w.has_value());
  EXPECT_EQ(w->server, "ntp.example.net:123");
  EXPECT_EQ(w->intervalSeconds, 7);
  // The error an interval after the last report.
  EXPECT_EQ(w->entries[0].time, at10(199 * 7) + 7 * kSecond + kSecond / 2);
}

TEST(CheckWindow, TornLinesCrlfAndRotatedLogs) {
  const std::string good = LogBuilder().start().good(1).good(2).text;
  // A report cut short at the end, and an error line still being written.
  const std::string torn = good + LogBuilder().good(3).text.substr(0, 200);
  auto w = windowOf({torn});
  ASSERT_TRUE(w.has_value());
  EXPECT_EQ(w->entries.size(), 2u);
  EXPECT_EQ(w->entries[0].offset, 2);
  const std::string tornError = errorLine(kEnUS.ErrRead);
  // An error line counts only once its line feed is written.
  w = windowOf({good + tornError.substr(0, tornError.size() - 1)});
  EXPECT_EQ(w->entries.size(), 2u);
  w = windowOf({good + tornError});
  EXPECT_EQ(w->entries.size(), 3u);

  std::string crlf;
  // Every line feed becomes CRLF; the window must read the same.
  for (const char c : good) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  w = windowOf({crlf});
  ASSERT_TRUE(w.has_value());
  EXPECT_EQ(w->entries.size(), 2u);
  EXPECT_EQ(w->entries[0].offset, 2);

  // Newest first, as rotation names them; the older one compressed.
  LogBuilder older;
  older.start().good(1).good(2);
  LogBuilder newer;
  // Continues the older run's clock, so the newer piece's report is its successor.
  newer.at = older.at;
  newer.good(3);
  // The older piece is tried plain and then compressed; both must give the same three entries.
  for (const std::string& first : {older.text, gzipped(older.text)}) {
    w = windowOf({newer.text, first});
    ASSERT_TRUE(w.has_value()) << w.error();
    ASSERT_EQ(w->entries.size(), 3u);
    EXPECT_EQ(w->entries[0].offset, 3);
    EXPECT_EQ(w->entries[2].offset, 1);
    EXPECT_EQ(w->intervalSeconds, 5);
  }
  // A piece that opens with the gzip magic bytes but cannot be decoded is reported by its file
  // name.
  EXPECT_NE(windowOf({newer.text, "\x1f\x8b damaged"}).error().find("log1: damaged gzip stream"), std::string::npos);
}

}  // namespace

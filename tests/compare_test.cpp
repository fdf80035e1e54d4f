// Several servers judged together: the clock filter, the intervals'
// intersection, who takes part, the table, JSON and plugin line.
#include <gtest/gtest.h>

#include <cmath>

#include "options.h"
#include "compare.h"
#include "compare_output.h"
#include "compare_read.h"
#include "log_text.h"
#include "temp_dir.h"
#include "zone.h"

namespace {

constexpr int64_t kMs = 1'000'000;
constexpr int64_t kSecond = 1'000'000'000;
constexpr UnixNanos kNow = 1'800'000'000 * kSecond;

WindowEntry report(int64_t offset, int64_t delay, int stratum = 2, int li = 0, UnixNanos at = kNow - kSecond) {
  return {.report = true, .time = at, .delay = delay, .offset = offset, .stratum = stratum, .li = li};
}

WindowEntry failure() { return {.report = false, .time = kNow - kSecond, .result = Result::ReadError, .errorLine = "x"}; }

TEST(CompareFilter, LowestDelayJitterAndDistance) {
  // Newest first: the newer of two equal delays gives θ.
  const std::vector<WindowEntry> entries = {report(3 * kMs, 10 * kMs), failure(), report(1 * kMs, 10 * kMs),
                                            report(-5 * kMs, 30 * kMs)};
  const ServerFigures f = clockFilter(entries, 4 * kMs, 2 * kMs);
  EXPECT_EQ(f.reports, 3u);
  EXPECT_EQ(f.offset, 3 * kMs);
  EXPECT_EQ(f.delay, 10 * kMs);
  // √((0² + 2² + 8²) / 3) ms, θ's own report included.
  EXPECT_NEAR(static_cast<double>(f.jitter), std::sqrt(68.0 / 3) * kMs, 1);
  EXPECT_EQ(f.distance, (10 * kMs + 4 * kMs) / 2 + 2 * kMs + f.jitter);
  EXPECT_EQ(clockFilter({failure()}, 0, 0).reports, 0u);
}

TEST(CompareSelection, TheLargestSetThatSharesAPoint) {
  using I = std::pair<Int128, Int128>;
  struct Case {
    const char* what;
    std::vector<I> intervals;
    bool majority;
    std::vector<bool> chosen;
    Int128 low = 0, high = 0;
  };
  const Case cases[] = {
      {"touching ends share their point", {{0, 10}, {10, 20}, {5, 10}}, true, {true, true, true}, 10, 10},
      {"one inside another", {{0, 100}, {40, 60}, {45, 55}}, true, {true, true, true}, 45, 55},
      {"one apart", {{0, 10}, {5, 15}, {50, 60}}, true, {true, true, false}, 5, 10},
      {"all apart", {{0, 1}, {2, 3}, {4, 5}}, false, {false, false, false}},
      {"two against two", {{0, 10}, {5, 15}, {50, 60}, {55, 65}}, false, {false, false, false, false}},
      {"one against one", {{0, 10}, {20, 30}}, false, {false, false}},
      {"two that agree", {{0, 10}, {5, 15}}, true, {true, true}, 5, 10},
      {"a huge dispersion agrees with everyone: still two sets", {{-1000, 1000}, {0, 10}, {50, 60}}, false,
       {false, false, false}},
      {"a huge dispersion with a majority", {{-1000, 1000}, {0, 10}, {5, 12}, {50, 60}}, true, {true, true, true, false}, 5,
       10},
      {"nobody", {}, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Selection s = selectIntervals(c.intervals);
    EXPECT_EQ(s.majority, c.majority);
    EXPECT_EQ(s.chosen, c.chosen);
    if (c.majority) {
      EXPECT_EQ(s.low, c.low);
      EXPECT_EQ(s.high, c.high);
    }
  }
}

RecordWindow record(const std::string& name, std::vector<WindowEntry> entries, int64_t interval = 10) {
  return {.record = name, .window = CheckWindow{.server = name, .entries = std::move(entries), .intervalSeconds = interval},
          .rootDelay = 0, .rootDispersion = 0};
}

TEST(CompareRecords, WhoTakesPartAndWhoIsOff) {
  std::vector<RecordWindow> records = {
      record("a:123", {report(1 * kMs, 2 * kMs), report(1 * kMs, 2 * kMs)}),
      record("b:123", {report(2 * kMs, 4 * kMs)}),
      record("c:123", {report(50 * kMs, 2 * kMs)}),                           // +50 ms: the falseticker
      record("stale:123", {report(1 * kMs, 2 * kMs, 2, 0, kNow - 31 * kSecond)}),  // three intervals of 10 s
      record("unsynced:123", {report(1 * kMs, 2 * kMs, 16)}),
      record("leap:123", {report(1 * kMs, 2 * kMs, 2, 3)}),
      record("far:123", {report(1 * kMs, 4 * kSecond)}),  // λ 2 s
      record("silent:123", {failure(), failure()}),
      {.record = "missing", .problem = "missing: No such file or directory"},
  };
  records[0].rootDelay.reset();  // its distance leaves the roots out
  const CompareResult r = compareRecords(records, std::nullopt, kNow);
  const Verdict expected[] = {Verdict::Truechimer, Verdict::Truechimer, Verdict::Falseticker,
                              Verdict::NoAnswer,   Verdict::NoAnswer,   Verdict::NoAnswer,
                              Verdict::NoAnswer,   Verdict::NoAnswer,   Verdict::NoAnswer};
  for (size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(r.rows[i].verdict, expected[i]) << r.rows[i].record;
  const NoAnswer why[] = {NoAnswer::Stale, NoAnswer::Unsynchronised, NoAnswer::Unsynchronised, NoAnswer::TooFar,
                          NoAnswer::NoReport, NoAnswer::Unreadable};
  for (size_t i = 0; i < std::size(why); ++i) EXPECT_EQ(r.rows[3 + i].why, why[i]) << r.rows[3 + i].record;
  EXPECT_TRUE(r.majority);
  EXPECT_EQ(r.takingPart, 3u);
  EXPECT_EQ(r.truechimers, 2u);
  EXPECT_EQ(r.falsetickers, 1u);
  // a: [0, 2] ms, b: [0, 4] ms: the consensus the middle of [0, 2] ms.
  ASSERT_TRUE(r.consensus.has_value());
  EXPECT_EQ(r.consensus->offset, 1 * kMs);
  EXPECT_EQ(r.rows[2].fromConsensus, 49 * kMs);
  EXPECT_FALSE(r.rows[0].rootsKnown);

  const std::string table = compareTable(r, Language::English);
  EXPECT_NE(table.find("falseticker"), std::string::npos) << table;
  EXPECT_NE(table.find("no answer: newest report 31s old, more than 30s"), std::string::npos) << table;
  EXPECT_NE(table.find("no answer: missing: No such file or directory"), std::string::npos) << table;
  EXPECT_NE(table.find("+49ms"), std::string::npos) << table;
  EXPECT_NE(table.find("\n* distance without the server's root delay and dispersion"), std::string::npos) << table;
  EXPECT_NE(table.find("Consensus: offset 1ms, interval 0s to 2ms (2 of 3 servers agree)\n"), std::string::npos) << table;
  EXPECT_NE(compareTable(r, Language::Chinese).find("失准"), std::string::npos);
  const std::string json = compareJson(r);
  EXPECT_NE(json.find(R"("server": "c:123", "record": "c:123", "verdict": "falseticker", "reports": 1, "offset_ns": 50000000, )"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find(R"("majority": true, "truechimers": 2, "falsetickers": 1, "consensus": {"offset_ns": 1000000, "low_ns": 0, "high_ns": 2000000}})"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find(R"("root_delay_ns": null)"), std::string::npos) << json;

  const CheckVerdict v = judgeComparison(r, std::nullopt, std::nullopt, Language::English);
  EXPECT_EQ(v.state, CheckState::Critical);
  EXPECT_TRUE(v.line.starts_with("NTPMETER CRITICAL - falseticker c:123: +49ms from the consensus, stale:123: no answer ("))
      << v.line;
  EXPECT_NE(v.line.find("|consensus_offset=0.001s truechimers=2 falsetickers=1 'offset_a:123'=0.001s "),
            std::string::npos)
      << v.line;
}

TEST(CompareRecords, TheCheckOverTheConsensus) {
  const auto threeAt = [](int64_t offset) {
    return std::vector<RecordWindow>{record("a", {report(offset, kMs)}), record("b", {report(offset, kMs)}),
                                     record("c", {report(offset, kMs)})};
  };
  const Range w = *parseRange("0.1", RangeUnit::Seconds);
  const Range c = *parseRange("1", RangeUnit::Seconds);
  struct Case {
    const char* what;
    std::vector<RecordWindow> records;
    CheckState state;
    std::string says;
  };
  const Case cases[] = {
      {"three agree, the clock within", threeAt(10 * kMs), CheckState::Ok,
       "NTPMETER OK - consensus offset 10ms, 3 of 3 truechimers|consensus_offset=0.01s;0.1;1 "},
      {"the clock off the majority", threeAt(200 * kMs), CheckState::Warning,
       "NTPMETER WARNING - consensus offset 200ms outside warning range 0.1 - "},
      {"far off", threeAt(2 * kSecond), CheckState::Critical, "outside critical range 1"},
      {"two cannot outvote one", {record("a", {report(0, kMs)}), record("b", {report(0, kMs)})}, CheckState::Warning,
       "only 2 servers answer: fewer than three cannot outvote one"},
      {"two against two",
       {record("a", {report(0, kMs)}), record("b", {report(0, kMs)}), record("c", {report(kSecond, kMs)}),
        record("d", {report(kSecond, kMs)})},
       CheckState::Critical, "NTPMETER CRITICAL - no majority among 4 servers - 4 of 4 records answer|consensus_offset=U;0.1;1 "},
      {"none readable", {{.record = "x", .problem = "x: gone"}, {.record = "y", .problem = "y: gone"}},
       CheckState::Unknown, "NTPMETER UNKNOWN - no record can be read: x: no answer (x: gone), y: no answer (y: gone)\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const CheckVerdict v = judgeComparison(compareRecords(k.records, std::nullopt, kNow), w, c, Language::English);
    EXPECT_EQ(v.state, k.state) << v.line;
    EXPECT_NE(v.line.find(k.says), std::string::npos) << v.line;
    EXPECT_EQ(v.line.find('\n'), v.line.size() - 1);
  }
}

TEST(CompareRecords, JitterAloneBridgesAGap) {
  // b's offsets scatter: its lowest-delay report at +10 ms, its jitter wide
  // enough to reach a and c, which are 10 ms apart from it.
  std::vector<RecordWindow> records = {
      record("a", {report(0, 100)}), record("c", {report(0, 100)}),
      record("b", {report(10 * kMs, 100), report(-10 * kMs, 200), report(30 * kMs, 200)})};
  const CompareResult r = compareRecords(records, std::nullopt, kNow);
  EXPECT_GT(r.rows[2].figures.jitter, 10 * kMs);
  EXPECT_EQ(r.truechimers, 3u);
  // Without its scatter it stands apart.
  records[2] = record("b", {report(10 * kMs, 100)});
  EXPECT_EQ(compareRecords(records, std::nullopt, kNow).rows[2].verdict, Verdict::Falseticker);
}

TEST(CompareRead, ALogRecordTakesTheServerOfItsNewestStartLine) {
  TempDir dir;
  const std::string log = dir.file("ntp.log");
  writeFile(log, start(kEnUS, "old:123", 10) +
                     report(kEnUS, "2026-12-17 10:00:00", "old:123", 2, "10:00:00.5", "10:00:00.5", 1000, 5) +
                     start(kEnUS, "new:123", 10) +
                     report(kEnUS, "2026-12-17 10:00:10", "new:123", 2, "10:00:10.5", "10:00:10.5", 1000, 7));
  const RecordWindow r = readRecord(log, 8, utcZone(), Language::English);
  ASSERT_TRUE(r.window.has_value()) << r.problem.value_or("");
  EXPECT_EQ(r.window->server, "new:123");
  ASSERT_EQ(r.window->entries.size(), 1u);
  EXPECT_EQ(r.window->entries[0].offset, 7);
  EXPECT_FALSE(r.rootDelay.has_value());  // a log has no metrics file
  const RecordWindow missing = readRecord(dir.file("none"), 8, utcZone(), Language::English);
  EXPECT_EQ(missing.problem.value_or("").substr(0, dir.file("none").size()), dir.file("none"));
}

TEST(CompareRead, RootsFromTheMeterMetricsFile) {
  const std::string text =
      "# HELP ntpmeter_root_delay_seconds Root delay\n"
      "ntpmeter_root_delay_seconds{server=\"other:123\"} 0.5\n"
      "ntpmeter_root_delay_seconds{server=\"a\\\"b:123\"} 0.0012207031250000\n"
      "ntpmeter_root_dispersion_seconds{server=\"a\\\"b:123\"} 0.0000305175781250\n";
  const auto roots = rootsFromMetrics(text, "a\"b:123");
  ASSERT_TRUE(roots.has_value());
  EXPECT_EQ(roots->first, 1'220'703);
  EXPECT_EQ(roots->second, 30'518);
  EXPECT_FALSE(rootsFromMetrics(text, "other:123").has_value());  // no dispersion
  EXPECT_FALSE(rootsFromMetrics("", "a").has_value());
}

}  // namespace

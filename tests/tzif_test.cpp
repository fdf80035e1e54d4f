// The zone file reader held against the zone library, for every zone the
// system has, at every transition and around it, and far from any.
#include "windows/tzif.h"

#include <cctz/time_zone.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "temp_dir.h"

namespace {

using Seconds = cctz::time_point<cctz::seconds>;

// These helpers convert between raw Unix seconds and the zone library's time points, so
// expectations can be plain integers.
Seconds at(int64_t s) { return Seconds(cctz::seconds(s)); }
int64_t secondsOf(Seconds t) { return t.time_since_epoch().count(); }

TEST(PosixZoneRule, ParsesWhatZoneFilesCarry) {
  struct Case {
    const char* text;
    bool ok;
    int64_t stdOffset;
    std::optional<int64_t> dstOffset;
  };
  // Offsets are seconds east of UTC, although rule texts give them west: "EST5" yields -18000.
  const Case cases[] = {
      {"UTC0", true, 0, std::nullopt},
      {"CST-8", true, 8 * 3600, std::nullopt},
      {"CET-1CEST,M3.5.0,M10.5.0/3", true, 3600, 7200},
      {"EST5EDT,M3.2.0,M11.1.0", true, -5 * 3600, -4 * 3600},
      {"<+0545>-5:45", true, 5 * 3600 + 45 * 60, std::nullopt},
      {"<-03>3<-02>,M3.5.0/-2,M10.5.0/-1", true, -3 * 3600, -2 * 3600},
      {"IST-1GMT0,M10.5.0,M3.5.0/1", true, 3600, 0},  // negative daylight time
      {"EST5EDT,0/0,J365/25", true, -5 * 3600, -4 * 3600},
      {"<+13>-13", true, 13 * 3600, std::nullopt},
      {"", false, 0, std::nullopt},
      {"EST", false, 0, std::nullopt},
      {"EST5EDT", false, 0, std::nullopt},  // no rule: nothing sound to use
      {"EST5EDT,M13.1.0,M11.1.0", false, 0, std::nullopt},
      {"<+01", false, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto rule = parsePosixZoneRule(c.text);
    ASSERT_EQ(rule.has_value(), c.ok) << c.text;
    if (!rule) continue;
    EXPECT_EQ(rule->stdOffset, c.stdOffset) << c.text;
    EXPECT_EQ(rule->dstOffset, c.dstOffset) << c.text;
  }
  // US rules for 2026: 8 March 07:00 UTC and 1 November 06:00 UTC.
  const auto us = parsePosixZoneRule("EST5EDT,M3.2.0,M11.1.0");
  // Each pair holds a UTC instant and the offset in effect from then on, here daylight time first.
  const auto t = us->transitionsOf(2026);
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0], (std::pair<int64_t, int64_t>{1772953200, -4 * 3600}));
  EXPECT_EQ(t[1], (std::pair<int64_t, int64_t>{1793512800, -5 * 3600}));
}

TEST(TzifZone, RefusesWhatIsNotAZoneFile) {
  EXPECT_FALSE(TzifZone::parse("").has_value());
  // The "TZif2" magic with too few header bytes must be refused, and so must bytes that lack the
  // magic.
  EXPECT_FALSE(TzifZone::parse("TZif2" + std::string(10, '\0')).has_value());
  EXPECT_FALSE(TzifZone::parse(std::string(100, 'x')).has_value());
  // readFile gives an empty string when the file is absent, and that empty string triggers the
  // skip. A whole zone file must parse, while its first half must not.
  std::string cut = readFile("/usr/share/zoneinfo/Europe/Zurich");
  if (cut.empty()) GTEST_SKIP() << "no zone files here";
  EXPECT_TRUE(TzifZone::parse(cut).has_value());
  EXPECT_FALSE(TzifZone::parse(cut.substr(0, cut.size() / 2)).has_value());
}

// Every zone: the offset at each transition, a second before and after,
// and at far instants; the instants of local times around each transition.
TEST(TzifZone, AgreesWithTheZoneLibraryForEveryZone) {
  const std::filesystem::path root = "/usr/share/zoneinfo";
  if (!std::filesystem::exists(root)) GTEST_SKIP() << "no zone files here";
  size_t zones = 0, checks = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    const std::string name = std::filesystem::relative(entry.path(), root).string();
    // The posix/ and right/ trees and the localtime and posixrules names are skipped, as are files
    // without the TZif magic.
    if (name.starts_with("posix/") || name.starts_with("right/") || name == "localtime" || name == "posixrules") {
      continue;
    }
    const std::string bytes = readFile(entry.path().string());
    if (!bytes.starts_with("TZif")) continue;
    cctz::time_zone library;
    ASSERT_TRUE(cctz::load_time_zone(name, &library)) << name;
    const auto zone = TzifZone::parse(bytes);
    ASSERT_TRUE(zone.has_value()) << name << ": " << zone.error();
    ++zones;
    // These fixed instants reach far into the past, 1900, the epoch, both edges of the 32-bit
    // range, 2100, 2500 and the last second of 9999.
    std::vector<int64_t> instants{-(int64_t{1} << 40), -2208988800, -1, 0, 2147483647, 2147483648,
                                  4102444800, 16725225600, 253402300799};
    Seconds tp = Seconds::min();
    cctz::time_zone::civil_transition transition;
    // The walk starts at the earliest time and stops after 2000 transitions or after 7258118400
    // (the year 2200).
    for (int n = 0; n < 2000 && library.next_transition(tp, &transition); ++n) {
      // The transition instant in UTC is found by looking up its local "to" time.
      const auto trans = library.lookup(transition.to).trans;
      if (secondsOf(trans) > 7'258'118'400) break;  // 2200
      for (const int64_t d : {-86400, -1, 0, 1, 86400}) instants.push_back(secondsOf(trans) + d);
      // Local times around it: in the gap or the fold, and an hour either side.
      const int64_t fromLocal = secondsOf(trans) + library.lookup(at(secondsOf(trans) - 1)).offset;
      for (const int64_t d : {-3601, -1800, -1, 0, 1, 1800, 3599, 3600}) {
        const int64_t local = fromLocal + d;
        // Local seconds become a civil time by adding them to midnight on 1 January 1970.
        const cctz::civil_second cs = cctz::civil_second(1970, 1, 1, 0, 0, 0) + local;
        const auto lookup = library.lookup(cs);
        const LocalTimeLookup ours = zone->lookup(local);
        const auto kind = lookup.kind == cctz::time_zone::civil_lookup::UNIQUE     ? LocalTimeLookup::Kind::Unique
                          : lookup.kind == cctz::time_zone::civil_lookup::SKIPPED ? LocalTimeLookup::Kind::Skipped
                                                                                  : LocalTimeLookup::Kind::Repeated;
        ASSERT_EQ(ours.kind, kind) << name << " local " << local;
        EXPECT_EQ(ours.pre, secondsOf(lookup.pre)) << name << " local " << local;
        EXPECT_EQ(ours.post, secondsOf(lookup.post)) << name << " local " << local;
        if (kind != LocalTimeLookup::Kind::Unique) {
          EXPECT_EQ(ours.trans, secondsOf(lookup.trans)) << name << " local " << local;
        }
        ++checks;
      }
      // Resuming from this transition makes next_transition return the one after it.
      tp = trans;
    }
    for (const int64_t t : instants) {
      ASSERT_EQ(zone->offsetAt(t), library.lookup(at(t)).offset) << name << " at " << t;
      ++checks;
    }
  }
  // More than 300 zones must be checked, so a run that skipped most of the files fails.
  EXPECT_GT(zones, 300u);
  std::cout << zones << " zones, " << checks << " checks\n";
}

}  // namespace

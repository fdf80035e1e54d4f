#include "zone.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

TEST(DisplayZone, TakesFixedNamesWithoutLookup) {
  for (const char* name : {"", "UTC"}) {
    const auto zone = loadDisplayZone(name);
    ASSERT_TRUE(zone.has_value()) << name;
    EXPECT_EQ(*zone, cctz::utc_time_zone()) << name;
  }
  const auto local = loadDisplayZone("Local");
  ASSERT_TRUE(local.has_value());
  EXPECT_EQ(*local, cctz::local_time_zone());
}

TEST(DisplayZone, LoadsIanaNames) {
  const auto zone = loadDisplayZone("Asia/Shanghai");
  ASSERT_TRUE(zone.has_value()) << zone.error();
  EXPECT_EQ(zone->name(), "Asia/Shanghai");
  EXPECT_EQ(formatDateTime(Instant{1740809109, 999'999'999}, *zone), "2025-03-01 14:05:09");
}

TEST(DisplayZone, RefusesPathsAndUnknownNames) {
  struct Case {
    std::string name;
    const char* errorPart;
  };
  const Case cases[] = {
      {"Nowhere/City", "unknown time zone \"Nowhere/City\""},
      {"utc ", "unknown time zone"},
      {"../../etc/localtime", "invalid time zone name"},
      {"Asia/../Asia/Shanghai", "invalid time zone name"},
      {"/usr/share/zoneinfo/Asia/Shanghai", "invalid time zone name"},
      {"\\Asia\\Shanghai", "invalid time zone name"},
      {"file:/usr/share/zoneinfo/Asia/Shanghai", "invalid time zone name"},
      {"file:Asia/Shanghai", "invalid time zone name"},
      {std::string("Asia/Shanghai\0x", 15), "invalid time zone name"},
  };
  for (const Case& c : cases) {
    const auto zone = loadDisplayZone(c.name);
    ASSERT_FALSE(zone.has_value()) << c.name;
    EXPECT_NE(zone.error().find(c.errorPart), std::string::npos) << zone.error();
  }
}

TEST(InstantFormat, ShowsWallTimeInTheZone) {
  const cctz::time_zone utc = cctz::utc_time_zone();
  const cctz::time_zone shanghai = *loadDisplayZone("Asia/Shanghai");
  struct Case {
    Instant instant;
    const cctz::time_zone* zone;
    const char* dateTime;
    const char* clock;
  };
  const Case cases[] = {
      {{0, 0}, &utc, "1970-01-01 00:00:00", "00:00:00.000000000"},
      {{0, 500'000'000}, &utc, "1970-01-01 00:00:00", "00:00:00.500000000"},
      {{-1, 999'999'999}, &utc, "1969-12-31 23:59:59", "23:59:59.999999999"},
      {{-2208988800, 0}, &utc, "1900-01-01 00:00:00", "00:00:00.000000000"},
      {{2085978495, 7}, &utc, "2036-02-07 06:28:15", "06:28:15.000000007"},
      {{1740809109, 120'000'000}, &shanghai, "2025-03-01 14:05:09", "14:05:09.120000000"},
      // Shanghai kept local mean time (+8:05:43) until 1901.
      {{-2208988800, 0}, &shanghai, "1900-01-01 08:05:43", "08:05:43.000000000"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(formatDateTime(c.instant, *c.zone), c.dateTime) << c.instant.unixSeconds;
    EXPECT_EQ(formatClockTime(c.instant, *c.zone), c.clock) << c.instant.unixSeconds;
  }
}

// The text is built from the zone's offset alone, so that platforms without
// the zone library format alike: it must match the library's own formatting.
TEST(InstantFormat, MatchesTheZoneLibrary) {
  const int64_t instants[] = {std::numeric_limits<int32_t>::min(), -62167219200 /* year 0 */, -62135596801,
                              -30610224000 /* 1000 */, -2208988800, -1, 0, 1, 1711846800 /* Europe's spring-forward */,
                              1729990799, 1729990800, 2147483647, 4102444800, 253402300799, 253402300800 /* 10000 */};
  for (const char* name : {"UTC", "Asia/Shanghai", "Europe/Zurich", "America/St_Johns", "Pacific/Chatham"}) {
    const cctz::time_zone zone = *loadDisplayZone(name);
    for (const int64_t seconds : instants) {
      for (const int64_t step : {-86400, -1, 0, 1, 3600}) {
        const auto tp = cctz::time_point<cctz::seconds>(cctz::seconds(seconds + step));
        const Instant instant{seconds + step, 0};
        EXPECT_EQ(formatDateTime(instant, zone), cctz::format("%Y-%m-%d %H:%M:%S", tp, zone)) << name << " " << seconds;
        EXPECT_EQ(formatClockTime(instant, zone), cctz::format("%H:%M:%S.000000000", tp, zone)) << name;
        // Nanosecond time points reach the years 1678 to 2262, the reader's.
        if (seconds < -9'000'000'000 || seconds > 9'000'000'000) continue;
        constexpr char kFormat[] = "%Y-%m-%dT%H:%M:%E9S, %m-%d %H:%M, 100%%";
        EXPECT_EQ(formatInZone(kFormat, Instant{seconds + step, 20'261'216}, zone),
                  cctz::format(kFormat, tp + std::chrono::nanoseconds(20'261'216), zone))
            << name << " " << seconds;
      }
    }
  }
}

// At the ends of int64 the wall time is exact, and where the zone's offset
// would carry it past an end it stops there instead of wrapping.
TEST(InstantFormat, HoldsAtTheEndsOfTheRange) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max(), kMin = std::numeric_limits<int64_t>::min();
  const auto utc = *loadDisplayZone("UTC");
  EXPECT_EQ(formatDateTime(Instant{kMax, 0}, utc), "292277026596-12-04 15:30:07");
  EXPECT_EQ(formatDateTime(Instant{kMin, 0}, utc), "-292277022657-01-27 08:29:52");
  EXPECT_EQ(formatDateTime(Instant{kMax, 0}, *loadDisplayZone("Asia/Shanghai")), "292277026596-12-04 15:30:07");
  EXPECT_EQ(formatDateTime(Instant{kMin, 0}, *loadDisplayZone("America/St_Johns")), "-292277022657-01-27 08:29:52");
}

}  // namespace

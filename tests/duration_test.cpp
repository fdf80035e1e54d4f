#include "duration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

TEST(DurationText, FollowsTheMagnitude) {
  struct Case {
    int64_t nanoseconds;
    const char* text;
  };
  const Case cases[] = {
      {0, "0s"},
      {1, "1ns"},
      {999, "999ns"},
      {-999, "-999ns"},
      {1'000, "1µs"},
      {1'500, "1.5µs"},
      {999'999, "999.999µs"},
      {1'000'000, "1ms"},
      {12'345'678, "12.345678ms"},
      {30'400'000, "30.4ms"},
      {-2'500'000, "-2.5ms"},
      {999'999'999, "999.999999ms"},
      {1'000'000'000, "1s"},
      {1'500'000'000, "1.5s"},
      {59'999'999'999, "59.999999999s"},
      {61'000'000'000, "1m1s"},
      {3'600'000'000'000, "1h0m0s"},
      {3'661'001'000'000, "1h1m1.001s"},
      {-3'661'001'000'000, "-1h1m1.001s"},
      {INT64_MAX, "2562047h47m16.854775807s"},
      {INT64_MIN, "-2562047h47m16.854775808s"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(durationText(Duration(c.nanoseconds)), c.text) << c.nanoseconds;
  }
}

TEST(DurationArithmetic, SaturatesAtTheEnds) {
  EXPECT_EQ(saturatingAdd(kMaxDuration, Duration(1)), kMaxDuration);
  EXPECT_EQ(saturatingSub(kMinDuration, Duration(1)), kMinDuration);
  EXPECT_EQ(saturatingSub(Duration(0), kMinDuration), kMaxDuration);
  EXPECT_EQ(secondsToDuration(9'223'372'036), Duration(9'223'372'036'000'000'000));
  EXPECT_EQ(secondsToDuration(9'223'372'037), kMaxDuration);
  EXPECT_EQ(secondsToDuration(-9'223'372'037), kMinDuration);
  // The mean of two extremes fits even though their sum does not.
  EXPECT_EQ(halfSum(kMaxDuration, kMaxDuration), kMaxDuration);
  EXPECT_EQ(halfSum(kMinDuration, kMinDuration), kMinDuration);
  EXPECT_EQ(halfSum(Duration(3), Duration(0)), Duration(1));
  EXPECT_EQ(halfSum(Duration(-3), Duration(0)), Duration(-1));
}

// Every text the formatting can write reads back to its duration: the edges
// of each unit, the ends of the range, and random values at every magnitude.
TEST(DurationParse, ReadsBackEveryText) {
  std::vector<int64_t> values{0, INT64_MAX, INT64_MIN, INT64_MAX - 1, INT64_MIN + 1};
  for (const int64_t edge : {int64_t{1}, int64_t{999}, int64_t{1'000}, int64_t{1'001}, int64_t{999'999},
                             int64_t{1'000'000}, int64_t{999'999'999}, int64_t{1'000'000'000},
                             int64_t{59'999'999'999}, int64_t{60'000'000'000}, int64_t{3'599'999'999'999},
                             int64_t{3'600'000'000'000}, int64_t{86'400'000'000'000}}) {
    for (const int64_t delta : {-1, 0, 1}) {
      values.push_back(edge + delta);
      values.push_back(-(edge + delta));
    }
  }
  std::mt19937_64 random(20261216);
  for (int i = 0; i < 200'000; ++i) {
    // Uniform over the bit length, so that every unit gets its share.
    const int bits = static_cast<int>(random() % 64);
    const auto magnitude = static_cast<int64_t>(random() >> (64 - std::max(bits, 1)));
    values.push_back(random() % 2 ? magnitude : -magnitude);
  }
  for (const int64_t v : values) {
    const std::string text = durationText(Duration(v));
    const auto parsed = parseDurationText(text);
    ASSERT_TRUE(parsed.has_value()) << text;
    ASSERT_EQ(parsed->count(), v) << text;
  }
}

TEST(DurationParse, RefusesWhatTheFormattingNeverWrites) {
  for (const char* text : {"", "s", "-", "1", "1.s", ".5s", "1.5", "1.5ns", "1.0001µs", "1.0000001ms",
                           "1.0000000001s", "1hs", "1h", "1m", "2562047h47m16.854775808s", "-2562047h47m16.854775809s",
                           "abc", "1 s", "--1s", "99999999999999999999999ns"}) {
    EXPECT_FALSE(parseDurationText(text).has_value()) << text;
  }
  EXPECT_EQ(parseDurationText("1h1m1.001s"), Duration(3'661'001'000'000));
  EXPECT_EQ(parseDurationText("-72.842µs"), Duration(-72'842));
}

}  // namespace

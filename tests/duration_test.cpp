#include "duration.h"

#include <gtest/gtest.h>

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

}  // namespace

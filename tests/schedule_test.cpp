#include "schedule.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "clock.h"

namespace {

TEST(PlanTick, StaysOnTheGridAndDropsMissedTicks) {
  // Grid of 10 from 0.
  struct Case {
    int64_t due, now;
    TickPlan expected;
  };
  const Case cases[] = {
      {10, 0, {10, 20}},                       // on time: sleep until due
      {10, 9, {10, 20}},  {10, 10, {10, 20}},  // exactly due: at once
      {20, 42, {42, 50}},                      // a measurement from 10 to 42: one tick now, then 50
      {20, 50, {50, 60}}, {20, 59, {59, 60}}, {20, 1000000, {1000000, 1000010}},
  };
  for (const Case& c : cases) {
    const TickPlan plan = planTick(0, 10, c.due, c.now);
    EXPECT_EQ(plan.fireAt, c.expected.fireAt) << c.due << " " << c.now;
    EXPECT_EQ(plan.nextDue, c.expected.nextDue) << c.due << " " << c.now;
  }
  // The grid counts from its epoch, not from zero.
  EXPECT_EQ(planTick(7, 10, 17, 45).nextDue, 47);
  // Far grid points saturate instead of wrapping.
  EXPECT_EQ(planTick(1000, INT64_MAX - 10, INT64_MAX, 0).fireAt, INT64_MAX);
  EXPECT_EQ(planTick(1000, INT64_MAX - 10, 5, 2000).nextDue, INT64_MAX);
}

TEST(Schedule, RefusesIntervalsWithoutAPeriod) {
  for (int64_t seconds : {int64_t{0}, int64_t{-1}, INT64_MIN, int64_t{9'223'372'037}, INT64_MAX}) {
    const auto schedule = Schedule::forInterval(seconds);
    ASSERT_FALSE(schedule.has_value()) << seconds;
    EXPECT_EQ(schedule.error(),
              "interval_seconds is " + std::to_string(seconds) + ", but it must be from 1 to 9223372036");
  }
  EXPECT_TRUE(Schedule::forInterval(1).has_value());
  EXPECT_TRUE(Schedule::forInterval(9'223'372'036).has_value());
}

// A real ticker with a short period: ticks never come early, and an overrun
// gives exactly one tick at once, then the grid again.
TEST(Schedule, TicksOnTheMonotonicGrid) {
  constexpr int64_t period = 100'000'000;  // 100 ms
  const int64_t epoch = monotonicNow();
  Schedule schedule(Duration(period), epoch);
  std::vector<int64_t> ticks;
  for (int i = 0; i < 3; ++i) {
    schedule.wait();
    ticks.push_back(monotonicNow());
  }
  // Overrun into the fifth period.
  std::this_thread::sleep_for(std::chrono::nanoseconds(4 * period - (monotonicNow() - epoch) + period / 4));
  const int64_t lateStart = monotonicNow();
  schedule.wait();
  const int64_t lateTick = monotonicNow();
  schedule.wait();
  const int64_t nextTick = monotonicNow();

  for (int i = 0; i < 3; ++i) EXPECT_GE(ticks[i], epoch + (i + 1) * period) << i;
  const int64_t lateGridPoint = epoch + ((lateStart - epoch) / period + 1) * period;
  EXPECT_LT(lateTick, lateGridPoint) << "the late tick should come at once";
  EXPECT_GE(nextTick, lateGridPoint) << "the tick after should wait for the grid";
}

}  // namespace

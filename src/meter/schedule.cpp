#include "schedule.h"

#include <limits>

#include "clock.h"
#include "timer.h"

namespace {

constexpr int64_t kNanosPerSecond = 1'000'000'000;
constexpr int64_t kMaxIntervalSeconds = std::numeric_limits<int64_t>::max() / kNanosPerSecond;

int64_t addSaturating(int64_t a, int64_t b) { return saturatingAdd(Duration(a), Duration(b)).count(); }

}  // namespace

TickPlan planTick(int64_t epoch, int64_t period, int64_t due, int64_t now) {
  if (now < due) return {due, addSaturating(due, period)};
  const int64_t periodsPassed = (now - epoch) / period;
  const Int128 next = static_cast<Int128>(epoch) + (static_cast<Int128>(periodsPassed) + 1) * period;
  return {now, clampToDuration(next).count()};
}

std::expected<Schedule, std::string> Schedule::forInterval(int64_t intervalSeconds) {
  if (intervalSeconds < 1 || intervalSeconds > kMaxIntervalSeconds) {
    return std::unexpected("interval_seconds is " + std::to_string(intervalSeconds) + ", but it must be from 1 to " +
                           std::to_string(kMaxIntervalSeconds));
  }
  return Schedule(Duration(intervalSeconds * kNanosPerSecond), monotonicNow());
}

Schedule::Schedule(Duration period, int64_t epochNs)
    : epoch_(epochNs), period_(period.count()), due_(addSaturating(epochNs, period.count())) {}

void Schedule::wait() {
  const int64_t now = monotonicNow();
  const TickPlan plan = planTick(epoch_, period_, due_, now);
  if (plan.fireAt > now) sleepUntilMonotonic(plan.fireAt);
  due_ = plan.nextDue;
}

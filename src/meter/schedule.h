#pragma once

// meter: the ntpmeter program: start-up, the schedule of measurements, the metrics file.

#include <cstdint>
#include <expected>
#include <string>

#include "duration.h"

// Where one wait ends and which grid point is due after it. All values are
// monotonic nanoseconds.
struct TickPlan {
  int64_t fireAt;
  int64_t nextDue;
};

// The tick after a wait that starts at `now` while `due` is pending, on the
// grid epoch + k × period. A late waiter fires at once, and the missed grid
// points are dropped: the next one due is the first after `now`.
TickPlan planTick(int64_t epoch, int64_t period, int64_t due, int64_t now);

// A fixed-period ticker on the monotonic clock with absolute deadlines, so
// ticks never drift from the grid however long each measurement takes.
class Schedule {
 public:
  // Starts the grid now. Fails when the period is not a positive count of
  // nanoseconds that fits 64 bits.
  static std::expected<Schedule, std::string> forInterval(int64_t intervalSeconds);

  Schedule(Duration period, int64_t epochNs);

  // Blocks until the next tick is due.
  void wait();

 private:
  int64_t epoch_;
  int64_t period_;
  int64_t due_;
};

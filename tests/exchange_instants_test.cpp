#include "exchange_instants.h"

#include <gtest/gtest.h>

#include <optional>

#include "measurement.h"

namespace {

constexpr int64_t kMs = 1'000'000;
constexpr int64_t kUs = 1'000;

// A wall-clock instant `ns` after an arbitrary base second.
Instant wallAt(int64_t ns) { return {1'700'000'000 + ns / 1'000'000'000, static_cast<uint32_t>(ns % 1'000'000'000)}; }

// A reading of the wall clock at `wallNs` and the monotonic clock at `monoNs`.
LocalReading reading(int64_t wallNs, int64_t monoNs) { return {wallAt(wallNs), monoNs}; }

TEST(ExchangeInstants, TakesEachKernelStampThatFitsBetweenTheReadings) {
  constexpr auto User = StampSource::User;
  constexpr auto Kernel = StampSource::Kernel;
  constexpr int64_t kHour = 3'600'000 * kMs;
  struct Case {
    const char* what;
    LocalReading t1User, t4User;
    std::optional<int64_t> sentNs, arrivedNs;  // wall-clock stamps, as wallAt
    StampSource t1Source, t4Source;
    int64_t t1Mono, t4Mono;  // what the instants carry
  };
  // The readings: T1 at wall 10 ms / monotonic 5 s, T4 4 ms later on both.
  const LocalReading t1 = reading(10 * kMs, 5'000 * kMs);
  const LocalReading t4 = reading(14 * kMs, 5'004 * kMs);
  const Case cases[] = {
      {"no stamps", t1, t4, {}, {}, User, User, 5'000 * kMs, 5'004 * kMs},
      {"both stamps", t1, t4, 10 * kMs + 20 * kUs, 14 * kMs - 3'500 * kUs, Kernel, Kernel, 5'000 * kMs + 20 * kUs,
       5'000 * kMs + 500 * kUs},
      {"stamps on the readings", t1, t4, 10 * kMs, 14 * kMs, Kernel, Kernel, 5'000 * kMs, 5'004 * kMs},
      {"only the arrival", t1, t4, {}, 13 * kMs, User, Kernel, 5'000 * kMs, 5'003 * kMs},
      {"only the departure", t1, t4, 11 * kMs, {}, Kernel, User, 5'001 * kMs, 5'004 * kMs},
      // The wall clock stepped back between the T1 reading and the send.
      {"departure before its reading", t1, t4, 10 * kMs - 1, 13 * kMs, User, Kernel, 5'000 * kMs, 5'003 * kMs},
      // Stepped forward between the arrival and the T4 reading.
      {"arrival long before its reading", t1, t4, 11 * kMs, 10 * kMs - 1, Kernel, User, 5'001 * kMs, 5'004 * kMs},
      {"arrival after its reading", t1, t4, 11 * kMs, 14 * kMs + 1, Kernel, User, 5'001 * kMs, 5'004 * kMs},
      {"departure after the T4 reading", t1, t4, 14 * kMs + 1, 13 * kMs, User, Kernel, 5'000 * kMs, 5'003 * kMs},
      // Each fits its own reading, but together they arrive before leaving.
      {"crossed stamps", t1, t4, 13 * kMs, 11 * kMs, User, User, 5'000 * kMs, 5'004 * kMs},
      // The wall clock stepped an hour ahead between send and receive: each
      // stamp is carried over through its own reading, so the step is not in
      // the delay.
      {"wall stepped during the exchange", t1, reading(kHour + 14 * kMs, 5'004 * kMs), 10 * kMs + 100 * kUs,
       kHour + 13 * kMs, Kernel, Kernel, 5'000 * kMs + 100 * kUs, 5'003 * kMs},
      // A reading pair whose monotonic span is zero admits only stamps on it.
      {"zero span", t1, reading(10 * kMs, 5'000 * kMs), 10 * kMs, 10 * kMs + 1, Kernel, User, 5'000 * kMs,
       5'000 * kMs},
  };
  for (const Case& c : cases) {
    const auto stamp = [](std::optional<int64_t> ns) { return ns ? std::optional(wallAt(*ns)) : std::nullopt; };
    const ExchangeInstants got = exchangeInstants(c.t1User, stamp(c.sentNs), c.t4User, stamp(c.arrivedNs));
    EXPECT_EQ(got.t1Source, c.t1Source) << c.what;
    EXPECT_EQ(got.t4Source, c.t4Source) << c.what;
    EXPECT_EQ(got.t1.monotonicNs, c.t1Mono) << c.what;
    EXPECT_EQ(got.t4.monotonicNs, c.t4Mono) << c.what;
    // Each end shows the wall-clock instant it was taken from.
    EXPECT_EQ(got.t1.wall, c.t1Source == Kernel ? wallAt(*c.sentNs) : c.t1User.wall) << c.what;
    EXPECT_EQ(got.t4.wall, c.t4Source == Kernel ? wallAt(*c.arrivedNs) : c.t4User.wall) << c.what;
  }
}

// The delay of a loopback exchange whose server answers in no time is the
// span between the kernel's stamps, however late the process woke.
TEST(ExchangeInstants, DelayIsTheKernelsSpanNotTheWakeUp) {
  const LocalReading t1 = reading(0, 1'000 * kMs);
  const LocalReading t4 = reading(8 * kMs, 1'008 * kMs);  // woken 8 ms late
  const ExchangeInstants got = exchangeInstants(t1, wallAt(10 * kUs), t4, wallAt(40 * kUs));
  const Instant serverTime = wallAt(25 * kUs);
  const DelayOffset result = delayAndOffset(got.t1, serverTime, serverTime, got.t4);
  EXPECT_EQ(result.delay, Duration(30 * kUs));
  EXPECT_EQ(result.offset, Duration::zero());
  const DelayOffset user = delayAndOffset(t1, serverTime, serverTime, t4);
  EXPECT_EQ(user.delay, Duration(8 * kMs));
  EXPECT_EQ(user.offset, Duration(-3'975 * kUs));
}

}  // namespace

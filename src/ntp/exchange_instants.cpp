#include "exchange_instants.h"

namespace {

// `stamp` shifted by `by` on both clocks of `reading`.
LocalReading carried(Instant stamp, LocalReading reading, Duration by) {
  return {stamp, saturatingAdd(Duration(reading.monotonicNs), by).count()};
}

}  // namespace

ExchangeInstants exchangeInstants(LocalReading t1User, std::optional<Instant> sent, LocalReading t4User,
                                  std::optional<Instant> arrived) {
  ExchangeInstants out{t1User, t4User};
  const Duration span = monotonicDifference(t4User, t1User);
  const auto within = [span](Duration d) { return d >= Duration::zero() && d <= span; };
  if (sent) {
    const Duration after = wallDifference(*sent, t1User.wall);
    if (within(after)) {
      out.t1 = carried(*sent, t1User, after);
      out.t1Source = StampSource::Kernel;
    }
  }
  if (arrived) {
    const Duration before = wallDifference(t4User.wall, *arrived);
    if (within(before)) {
      out.t4 = carried(*arrived, t4User, -before);
      out.t4Source = StampSource::Kernel;
    }
  }
  if (out.t1Source == StampSource::Kernel && out.t4Source == StampSource::Kernel &&
      out.t4.monotonicNs < out.t1.monotonicNs) {
    return {t1User, t4User};
  }
  return out;
}

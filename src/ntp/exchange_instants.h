#pragma once

#include <optional>

#include "clock.h"

// Where an end of the exchange was read: by the process around its send or
// receive, or by the kernel as the datagram left or arrived.
enum class StampSource { User, Kernel };

struct ExchangeInstants {
  LocalReading t1;
  LocalReading t4;
  StampSource t1Source = StampSource::User;
  StampSource t4Source = StampSource::User;
};

// T1 and T4 of one exchange. `sent` and `arrived` are the kernel's wall-clock
// stamps, when it gave them; each is carried over to the monotonic clock
// through the reading next to it (t1User, read just before the send, and
// t4User, just after the receive), so the delay stays immune to a step of the
// wall clock. A stamp that does not fall between the two readings, or a pair
// that would put the arrival before the departure, means the wall clock
// moved under it: that end keeps the process's own reading.
ExchangeInstants exchangeInstants(LocalReading t1User, std::optional<Instant> sent, LocalReading t4User,
                                  std::optional<Instant> arrived);

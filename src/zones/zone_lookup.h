#pragma once

#include <cstdint>

// What a local time (seconds since the epoch, read as if UTC) names in a
// zone, told as the zone library tells it. Unique: `pre` is the instant.
// Repeated: `pre` the earlier instant, `post` the later. Skipped (a gap):
// `pre` the instant the offset before the gap gives, which lies after the
// transition, `post` the one the offset after gives. `trans` is the
// transition at a gap or fold.
struct LocalTimeLookup {
  enum class Kind { Unique, Skipped, Repeated } kind = Kind::Unique;
  int64_t pre = 0, trans = 0, post = 0;
};

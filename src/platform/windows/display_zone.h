#pragma once

#include <cstdint>
#include <memory>

#include "tzif.h"

// Zones come from the IANA zone files built into the program, read by our
// own reader: there is no zone library here. Empty is UTC.
class DisplayZone {
 public:
  DisplayZone() = default;
  explicit DisplayZone(std::shared_ptr<const TzifZone> rules) : rules_(std::move(rules)) {}
  int64_t offsetAt(int64_t unixSeconds) const { return rules_ ? rules_->offsetAt(unixSeconds) : 0; }

 private:
  std::shared_ptr<const TzifZone> rules_;
};

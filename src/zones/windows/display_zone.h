#pragma once

// zones/windows: the Windows backend: built-in zone files, our TZif reader, Windows zone names.

#include <cstdint>
#include <memory>
#include <string>

#include "tzif.h"

// Zones come from the IANA zone files built into the program, read by our
// own reader: there is no zone library here. Empty is UTC.
class DisplayZone {
 public:
  DisplayZone() = default;
  DisplayZone(std::shared_ptr<const TzifZone> rules, std::string name)
      : rules_(std::move(rules)), name_(std::move(name)) {}
  int64_t offsetAt(int64_t unixSeconds) const { return rules_ ? rules_->offsetAt(unixSeconds) : 0; }
  LocalTimeLookup lookup(int64_t localSeconds) const {
    if (rules_) return rules_->lookup(localSeconds);
    return {LocalTimeLookup::Kind::Unique, localSeconds, localSeconds, localSeconds};
  }
  const std::string& name() const { return name_; }

 private:
  std::shared_ptr<const TzifZone> rules_;
  std::string name_ = "UTC";
};

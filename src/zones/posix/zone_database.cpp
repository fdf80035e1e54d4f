#include "zone_database.h"

#include <cctz/time_zone.h>

DisplayZone utcZone() { return cctz::utc_time_zone(); }

DisplayZone localZone() { return cctz::local_time_zone(); }

std::expected<DisplayZone, std::string> loadNamedZone(const std::string& name) {
  cctz::time_zone zone;
  try {
    if (cctz::load_time_zone(name, &zone)) return zone;
  } catch (const std::exception& e) {
    return std::unexpected("loading time zone \"" + name + "\": " + e.what());
  }
  return std::unexpected("unknown time zone \"" + name + "\"");
}

int64_t utcOffsetAt(const DisplayZone& zone, int64_t unixSeconds) {
  return zone.lookup(cctz::time_point<cctz::seconds>(cctz::seconds(unixSeconds))).offset;
}

LocalTimeLookup lookupLocalTime(const DisplayZone& zone, int64_t localSeconds) {
  const auto found = zone.lookup(cctz::civil_second(1970, 1, 1, 0, 0, 0) + localSeconds);
  const auto seconds = [](cctz::time_point<cctz::seconds> t) { return static_cast<int64_t>(t.time_since_epoch().count()); };
  LocalTimeLookup result;
  result.kind = found.kind == cctz::time_zone::civil_lookup::UNIQUE    ? LocalTimeLookup::Kind::Unique
                : found.kind == cctz::time_zone::civil_lookup::SKIPPED ? LocalTimeLookup::Kind::Skipped
                                                                       : LocalTimeLookup::Kind::Repeated;
  result.pre = seconds(found.pre);
  result.trans = seconds(found.trans);
  result.post = seconds(found.post);
  return result;
}

std::string zoneName(const DisplayZone& zone) { return zone.name(); }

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

#include "zone_database.h"

#include "embedded_zones.h"
#include "native_types.h"
#include "wide_text.h"
#include "windows_zone_names.h"

DisplayZone utcZone() { return DisplayZone(); }

// The machine's Windows zone, by CLDR's table of their IANA names.
DisplayZone localZone() {
  DYNAMIC_TIME_ZONE_INFORMATION info{};
  if (::GetDynamicTimeZoneInformation(&info) == TIME_ZONE_ID_INVALID) return utcZone();
  const auto iana = ianaZoneForWindowsZone(narrow(info.TimeZoneKeyName));
  if (!iana) return utcZone();
  return loadNamedZone(std::string(*iana)).value_or(utcZone());
}

std::expected<DisplayZone, std::string> loadNamedZone(const std::string& name) {
  const auto bytes = embeddedZoneFile(name);
  if (!bytes) return std::unexpected("unknown time zone \"" + name + "\"");
  auto rules = TzifZone::parse(*bytes);
  if (!rules) return std::unexpected("loading time zone \"" + name + "\": " + rules.error());
  return DisplayZone(std::make_shared<const TzifZone>(std::move(*rules)), name);
}

int64_t utcOffsetAt(const DisplayZone& zone, int64_t unixSeconds) { return zone.offsetAt(unixSeconds); }

LocalTimeLookup lookupLocalTime(const DisplayZone& zone, int64_t localSeconds) { return zone.lookup(localSeconds); }

std::string zoneName(const DisplayZone& zone) { return zone.name(); }

#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "display_zone.h"
#include "zone_lookup.h"

// The platform's time zones. A DisplayZone is cheap to copy.
DisplayZone utcZone();
// The machine's own zone; UTC when it cannot be told.
DisplayZone localZone();
// An IANA name, already checked not to leave the zone database.
std::expected<DisplayZone, std::string> loadNamedZone(const std::string& name);
// Seconds east of UTC at an instant.
int64_t utcOffsetAt(const DisplayZone& zone, int64_t unixSeconds);
// What a local time, as seconds since the epoch read as if UTC, names.
LocalTimeLookup lookupLocalTime(const DisplayZone& zone, int64_t localSeconds);
// The zone's name: "UTC", an IANA name, or the platform's for its own zone.
std::string zoneName(const DisplayZone& zone);

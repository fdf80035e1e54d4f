#pragma once

#include <expected>
#include <string>

#include "clock.h"
#include "zone_database.h"

// "", "UTC" and "Local" are taken without a lookup; a name that could leave
// the zone database (a "..", a leading / or \, a "file:" prefix, a NUL) is
// refused; any other name is loaded from the IANA database.
std::expected<DisplayZone, std::string> loadDisplayZone(const std::string& name);

// YYYY-MM-DD hh:mm:ss in `zone`.
std::string formatDateTime(Instant instant, const DisplayZone& zone);

// hh:mm:ss.nnnnnnnnn in `zone`, all nine digits.
std::string formatClockTime(Instant instant, const DisplayZone& zone);

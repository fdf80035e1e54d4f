#pragma once

#include <cctz/time_zone.h>

#include <expected>
#include <string>

#include "clock.h"

// "", "UTC" and "Local" are taken without a lookup; a name that could leave
// the zone database (a "..", a leading / or \, a "file:" prefix, a NUL) is
// refused; any other name is loaded from the system's IANA database.
std::expected<cctz::time_zone, std::string> loadDisplayZone(const std::string& name);

// YYYY-MM-DD hh:mm:ss in `zone`.
std::string formatDateTime(Instant instant, const cctz::time_zone& zone);

// hh:mm:ss.nnnnnnnnn in `zone`, all nine digits.
std::string formatClockTime(Instant instant, const cctz::time_zone& zone);

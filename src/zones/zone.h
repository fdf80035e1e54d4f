#pragma once

// zones: time zones and local times; the system's database in posix/, the built-in one in windows/.

#include <expected>
#include <string>
#include <string_view>

#include "clock_reading.h"
#include "zone_database.h"

// "", "UTC" and "Local" are taken without a lookup; a name that could leave
// the zone database (a "..", a leading / or \, a "file:" prefix, a NUL) is
// refused; any other name is loaded from the IANA database.
std::expected<DisplayZone, std::string> loadDisplayZone(const std::string& name);

// YYYY-MM-DD hh:mm:ss in `zone`.
std::string formatDateTime(Instant instant, const DisplayZone& zone);

// hh:mm:ss.nnnnnnnnn in `zone`, all nine digits.
std::string formatClockTime(Instant instant, const DisplayZone& zone);

// `format` in `zone`, with %Y, %m, %d, %H, %M, %S, %E9S (seconds and nine
// fraction digits) and %%; any other character as it stands.
std::string formatInZone(std::string_view format, Instant instant, const DisplayZone& zone);

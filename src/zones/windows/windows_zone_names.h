#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

// The IANA zone that a Windows time zone name ("W. Europe Standard Time")
// stands for, after CLDR's windowsZones table; none for a name it lacks.
std::optional<std::string_view> ianaZoneForWindowsZone(std::string_view windowsName);

// How many Windows zone names the table holds, and each of them with its zone.
size_t windowsZoneCount();
std::pair<std::string_view, std::string_view> windowsZoneEntry(size_t i);

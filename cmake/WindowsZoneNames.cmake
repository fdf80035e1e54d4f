# Turns CLDR's windowsZones table (Debian unicode-cldr-core) into a C++ table
# from each Windows zone name to the IANA zone it stands for in its own
# region (the territory "001" rows).
set(NTPMETER_WINDOWS_ZONES_XML /usr/share/unicode/cldr/common/supplemental/windowsZones.xml
    CACHE FILEPATH "CLDR's windowsZones.xml")

function(ntpmeter_windows_zone_names target)
  if(NOT EXISTS ${NTPMETER_WINDOWS_ZONES_XML})
    message(FATAL_ERROR "${NTPMETER_WINDOWS_ZONES_XML} is missing: install unicode-cldr-core")
  endif()
  file(STRINGS ${NTPMETER_WINDOWS_ZONES_XML} rows REGEX "<mapZone other=\"[^\"]+\" territory=\"001\" type=\"[^\"]+\"")
  set(entries "")
  foreach(row IN LISTS rows)
    string(REGEX MATCH "other=\"([^\"]+)\" territory=\"001\" type=\"([^\"]+)\"" matched "${row}")
    string(APPEND entries "    {\"${CMAKE_MATCH_1}\", \"${CMAKE_MATCH_2}\"},\n")
  endforeach()
  set(source ${CMAKE_CURRENT_BINARY_DIR}/windows_zone_table.cpp)
  file(WRITE ${source} "// Generated from ${NTPMETER_WINDOWS_ZONES_XML}.
#include \"windows/windows_zone_names.h\"

#include <algorithm>
#include <array>
#include <utility>

namespace {
constexpr std::pair<std::string_view, std::string_view> kTable[] = {
${entries}};
}  // namespace

std::optional<std::string_view> ianaZoneForWindowsZone(std::string_view windowsName) {
  for (const auto& [windows, iana] : kTable) {
    if (windows == windowsName) return iana;
  }
  return std::nullopt;
}

size_t windowsZoneCount() { return std::size(kTable); }

std::pair<std::string_view, std::string_view> windowsZoneEntry(size_t i) { return kTable[i]; }
")
  add_library(${target} STATIC ${source})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src/zones)
endfunction()

#pragma once

#include <optional>
#include <string>
#include <string_view>

// The bytes of the IANA zone file `name` ("Europe/Zurich") from the zone
// files built into the program, following links; none when it has no such
// zone. For platforms without a zone database of their own. Names are
// looked up as given: the caller refuses those that could climb out.
std::optional<std::string> embeddedZoneFile(std::string_view name);

#pragma once

#include "zone_database.h"

#include <optional>
#include <string>
#include <vector>

#include "summary.h"

#include "language.h"

// The summary table for people: times in `zone`, durations as the meter
// writes them, labels in `language`.
std::string summaryTable(const std::vector<ServerSummary>& servers, uint64_t skippedLines, Language language,
                         const DisplayZone& zone);

// The summary as one JSON object for scripts: times in UTC (RFC 3339, nine
// fraction digits), durations in whole nanoseconds, null where a figure needs
// more values than there are.
std::string summaryJson(const std::vector<ServerSummary>& servers, uint64_t skippedLines);


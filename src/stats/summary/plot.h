#pragma once


#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "record.h"
#include "summary.h"
#include "summary_output.h"
#include "svg.h"

// The record as one self-contained SVG: per server, offset (with its trend
// line) above delay over one time axis, error lines marked on the axis, a
// gap of more than three intervals breaking the lines. Each pixel column
// holds at most the minimum and the maximum of its values.
std::string plotSvg(const std::vector<ServerRecord>& servers, const std::vector<ServerSummary>& summaries,
                    Language language, const DisplayZone& zone);

// Writes plotSvg to `path`; the reason when it cannot.
std::optional<std::string> writePlot(const std::string& path, const std::vector<ServerRecord>& servers,
                                     const std::vector<ServerSummary>& summaries, Language language,
                                     const DisplayZone& zone);

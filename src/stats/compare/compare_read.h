#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "compare.h"
#include "language.h"
#include "zone.h"

// The root delay and root dispersion (ns) a meter's metrics file gives for
// `server`, when it gives both.
std::optional<std::pair<int64_t, int64_t>> rootsFromMetrics(std::string_view text, std::string_view server);

// One RECORD read: a meter's folder (its config.json names the log, its zone
// and its metrics file) or a log file, either read on into its rotated
// pieces; `zone` for a log with no settings beside it. Problems in `language`.
RecordWindow readRecord(const std::string& record, size_t reports, const DisplayZone& zone, Language language);

#pragma once

#include <string>

#include "options.h"
#include "plugin_line.h"
#include "compare.h"
#include "language.h"

// The table: a row per RECORD in the order given, then the consensus or "no majority".
std::string compareTable(const CompareResult& result, Language language);

// One JSON object.
std::string compareJson(const CompareResult& result);

// The check over the comparison: one plugin line. `warning` and `critical`
// are on the absolute consensus offset.
CheckVerdict judgeComparison(const CompareResult& result, const std::optional<Range>& warning,
                             const std::optional<Range>& critical, Language language);

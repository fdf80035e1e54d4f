#pragma once

#include <expected>
#include <string>

#include "options.h"
#include "plugin_line.h"
#include "compare.h"
#include "language.h"
#include "options.h"

struct Comparison {
  CompareResult result;
  Language language = Language::English;
};

// Reads every RECORD and compares them; the reason when an option is wrong.
std::expected<Comparison, std::string> runComparison(const Options& options);

// --check --compare: its plugin line.
CheckVerdict runComparisonCheck(const Options& options);

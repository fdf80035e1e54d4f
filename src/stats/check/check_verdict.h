#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "language.h"
#include "options.h"
#include "plugin_line.h"
#include "window.h"

// The state of a window and the plugin line that says why, with its
// performance data. `now` is the wall clock, for the record's age.
CheckVerdict judge(const CheckWindow& window, const CheckThresholds& thresholds, UnixNanos now,
                   Language language);


#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "console.h"
#include "language.h"
#include "zone.h"

struct FollowSettings {
  std::string log;
  enum Form { Chart, Json, Csv } form = Chart;
  size_t lines = 10;             // entries already in the log shown first
  std::optional<int64_t> scale;  // the chart's half-width; else grown to fit
  DisplayZone zone;
  Language language = Language::English;
  int64_t intervalHint = 0;      // the settings' beside the log; 0 for none
  int64_t timeoutHint = 0;       // likewise
};

// Shows the log's last entries, then each new one as it is appended, across
// rotation, until a stop is requested: 0 then; 2 for a compressed log; 1
// when it cannot be read.
int followLog(const FollowSettings& settings, Console out, Console err);

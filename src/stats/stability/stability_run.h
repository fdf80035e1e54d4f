#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "console.h"
#include "duration.h"
#include "language.h"
#include "log_time.h"
#include "options.h"

// --tau's list: durations ("1s", "2m8s") or seconds ("64", "0.5"), comma-separated,
// each positive: nanoseconds, as given. The reason when one is not.
std::expected<std::vector<Int128>, std::string> parseTauList(std::string_view text);

// Each τ as a count of intervals, ascending and once each; the reason when
// one is not a whole multiple of the interval.
std::expected<std::vector<size_t>, std::string> tauMultiples(const std::vector<Int128>& taus, int64_t intervalSeconds);

struct StabilitySettings {
  std::vector<std::string> logs;
  std::optional<UnixNanos> since, until;
  std::optional<std::string> server;
  std::vector<Int128> taus;  // none: octaves
  int64_t intervalHint = 0;
  int64_t timeoutHint = 0;
  Language language = Language::English;
  enum Form { Table, Json, Csv } form = Table;
  bool byteOrderMark = false;
  std::optional<std::string> plot;
};

// Reads the logs once into one server's phase record and writes its
// deviations; the program's exit status.
int runStability(const StabilitySettings& settings, ZoneTimes& zone, const Console& out);

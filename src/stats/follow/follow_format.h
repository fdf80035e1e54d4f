#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "language.h"
#include "record.h"
#include "zone.h"

// The lines of --follow's strip chart. Every line fits kFollowColumns
// columns, East Asian wide characters counted as two; the chart itself is
// ASCII, as ambiguous-width marks take two columns on some consoles.
inline constexpr int kFollowColumns = 80;

// `text` cut to `columns`, ending in "..." when cut; never inside a character.
std::string fitColumns(std::string_view text, int columns);

// The chart's half-width: the smallest of 1, 2, 5 × 10^k ns (from 1 µs) that
// holds `magnitude`.
int64_t scaleFor(int64_t magnitude);

// A duration in at most 10 characters: 4 significant digits.
std::string shortDuration(int64_t nanoseconds);

// The chart: 31 cells between '[' and ']', zero at the middle ('|'), the
// offset's '*'; beyond the scale, '<' or '>' at the edge.
std::string chartOf(int64_t offset, int64_t scale);

// Cut to fit, it keeps the log's base name and the server whole: only the
// folder is cut, from its start.
std::string followHeader(Language l, std::string_view log, std::string_view server);
std::string columnHeads(Language l, int64_t scale);
std::string scaleChanged(Language l, int64_t scale);
std::string startLine(Language l, std::string_view server, int64_t intervalSeconds);
std::string serverChanged(Language l, std::string_view server);
std::string waitingFor(Language l, std::string_view log);
// A key establishment, shortened to what a watcher needs: whose, and how long
// its certificates last.
std::string keyExchangeNotice(Language l, std::string_view keServer, std::string_view until, int64_t daysLeft);

struct FollowReport {
  std::optional<int64_t> time;  // ns since the epoch
  int64_t delay = 0, offset = 0;
  int stratum = 0;
};
std::string reportRow(const FollowReport& r, int64_t scale, const DisplayZone& zone);
// An error in the output language's words around `cause` (as the log has
// it); cut to fit, it keeps the time, the label and both ends of the cause.
std::string errorRow(std::optional<int64_t> time, Result result, std::string_view cause, const DisplayZone& zone,
                     Language l);

// The first or the last `columns` columns of `text`, never inside a character.
std::string_view headColumns(std::string_view text, int columns);
std::string_view tailColumns(std::string_view text, int columns);

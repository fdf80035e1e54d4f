#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "duration.h"

// The command line, as given, and the values of its options: time spans,
// counts, threshold ranges. Values are checked where they are used.
struct Options {
  std::optional<std::string> timezone, language, since, until, plot;
  bool json = false, csv = false, help = false, version = false;
  bool csvBom = false;  // CSV after a UTF-8 byte-order mark (implies csv)
  std::vector<std::string> logs;

  // Following the log as it grows.
  bool follow = false;
  std::optional<std::string> lines, scale;

  // Several servers' records judged together.
  bool compare = false;

  // The deviations of one server's phase record, at the τ listed or octaves.
  bool stability = false;
  std::optional<std::string> tau;

  // The check for monitoring systems, and its settings.
  bool check = false;
  std::optional<std::string> reports, server, maxAge;
  std::optional<std::string> warning, critical, warningDelay, criticalDelay, warningStratum, criticalStratum;
  std::optional<std::string> warningCertificate, criticalCertificate;
};

// Whether the command line asks for the check, whose errors are its own.
bool asksForCheck(const std::vector<std::string>& args);

// A bad option gives the one line that names it.
std::expected<Options, std::string> parseOptions(const std::vector<std::string>& args);

// What a threshold's numbers count: time (seconds or duration texts) or a
// plain number such as a stratum. Either way a number is held in billionths,
// so that "0.5" and "500ms" are the same value.
enum class RangeUnit { Seconds, Count };

// A threshold range as monitoring plugins take it: "10" (alert outside
// 0..10), "10:" (below 10), "~:10" (above 10), "10:20", "@10:20" (alert
// inside 10..20); the ends belong to the range.
struct Range {
  bool alertInside = false;
  std::optional<Int128> start;  // none: no lower end ("~")
  std::optional<Int128> end;    // none: no upper end
  bool startWritten = false;    // "10" has no start of its own
  std::string startText, endText;  // as performance data shows them

  bool alerts(Int128 value) const;
  // As performance data carries it: the same range, numbers as given,
  // durations in seconds.
  std::string text() const;
};

std::expected<Range, std::string> parseRange(std::string_view text, RangeUnit unit);

// "0.5", ".5", "-2", "1e-6", "500ms", "250µs" (or "250us"), "1m1.5s", "15m",
// "1h", and whole days before a duration ("1d", "9d23h59m"): billionths.
// Every option of the reader that takes a time span reads it so.
// A count takes plain numbers only.
std::optional<Int128> parseThresholdNumber(std::string_view text, RangeUnit unit);

// Billionths as a decimal without trailing zeros: "0.5", "-0.000123", "61.5", "3".
std::string decimalText(Int128 billionths);

struct CheckThresholds {
  std::optional<Range> warning, critical;  // on |offset|
  std::optional<Range> warningDelay, criticalDelay;
  std::optional<Range> warningStratum, criticalStratum;
  std::optional<int64_t> maxAge;  // nanoseconds; else three intervals
  // On the time an NTS record's certificates have left, nanoseconds; none: off.
  std::optional<int64_t> warningCertificate = int64_t{28} * 86400 * 1'000'000'000;
  std::optional<int64_t> criticalCertificate = int64_t{7} * 86400 * 1'000'000'000;
};

// A bound on the certificates' time left: a duration ("672h", "1m1.5s"),
// seconds, or days ("28d"); 0 turns it off.
std::expected<std::optional<int64_t>, std::string> parseCertificateBound(std::string_view text);

// The options' thresholds (-w and -c 60 and 120 seconds unless given), and
// the window's size and greatest age, which the check and the comparison take.
std::expected<CheckThresholds, std::string> thresholdsOf(const Options& options);
std::expected<size_t, std::string> windowSizeOf(const Options& options, size_t byDefault);
std::expected<std::optional<int64_t>, std::string> maxAgeOf(const Options& options);

#include "compare_run.h"

#include "options.h"
#include "window.h"
#include "clock_reading.h"
#include "compare_output.h"
#include "compare_read.h"
#include "files.h"
#include "settings_file.h"
#include "utf8.h"
#include "zone.h"

namespace {

// The settings that give the output's defaults: the first RECORD's.
std::optional<Config> firstSettings(const std::string& record) {
  for (const std::string& path : {record + "/config.json", besideLog(record, "config.json"), std::string("config.json")}) {
    if (auto read = readSettings(path); read && *read) return *read;
  }
  return std::nullopt;
}

}  // namespace

std::expected<Comparison, std::string> runComparison(const Options& o) {
  if (o.logs.size() < 2) {
    return std::unexpected("--compare needs two or more records, not " + std::to_string(o.logs.size()));
  }
  const auto size = windowSizeOf(o, 8);
  if (!size) return std::unexpected(size.error());
  const auto maxAge = maxAgeOf(o);
  if (!maxAge) return std::unexpected(maxAge.error());
  const Config first = firstSettings(o.logs.front()).value_or(defaultConfig());
  DisplayZone zone = utcZone();
  if (auto loaded = loadDisplayZone(o.timezone.value_or(first.Timezone))) {
    zone = *loaded;
  } else if (o.timezone) {
    return std::unexpected("--timezone: " + loaded.error());
  }
  Comparison c;
  c.language = o.language.value_or(first.Language) == "zh-CN" ? Language::Chinese : Language::English;
  std::vector<RecordWindow> records;
  for (const std::string& record : o.logs) records.push_back(readRecord(record, *size, zone, c.language));
  const Instant now = readClock().wall;
  c.result = compareRecords(records, *maxAge, now.unixSeconds * 1'000'000'000 + now.nanoseconds);
  return c;
}

CheckVerdict runComparisonCheck(const Options& o) {
  // The local clock against the majority: -w and -c as the check has them.
  const auto thresholds = thresholdsOf(o);
  if (!thresholds) return unknownVerdict(thresholds.error());
  auto c = runComparison(o);
  if (!c) return unknownVerdict(c.error());
  return judgeComparison(c->result, thresholds->warning, thresholds->critical, c->language);
}

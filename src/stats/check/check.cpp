#include "check.h"

#include "clock_reading.h"
#include "config.h"
#include "files.h"
#include "log_tail.h"
#include "reader_texts.h"
#include "settings_file.h"
#include "utf8.h"
#include "window.h"
#include "zone.h"

namespace {

constexpr int64_t kFirstBudget = 64 * 1024;

// A config.json's settings, the defaults where there is none.
struct Settings {
  Config config = defaultConfig();
  bool found = false;                  // a config.json is there
  std::optional<std::string> problem;  // naming the file
};

Settings settingsAt(const std::string& path) {
  auto read = readSettings(path);
  if (!read) {
    // Its own words name the file when they are about opening it.
    return {defaultConfig(), true, read.error().find(path) != std::string::npos ? read.error() : path + ": " + read.error()};
  }
  return {read->value_or(defaultConfig()), read->has_value(), std::nullopt};
}

}  // namespace

CheckVerdict runCheck(const Options& o) {
  auto thresholds = thresholdsOf(o);
  if (!thresholds) return unknownVerdict(thresholds.error());
  const auto windowSize = windowSizeOf(o, 3);
  if (!windowSize) return unknownVerdict(windowSize.error());
  const size_t size = *windowSize;

  // A monitoring system runs the check in a folder of its own: the settings
  // beside the log come first.
  const Settings local = settingsAt("config.json");
  const auto languageOf = [&](const Settings& settings) {
    return o.language.value_or(settings.config.Language) == "zh-CN" ? Language::Chinese : Language::English;
  };
  std::vector<std::string> logs = o.logs;
  if (logs.empty()) {
    if (local.problem) return unknownVerdict(unreadableSettings(languageOf(local), *local.problem));
    logs.push_back(local.config.LogFile);
  }
  const std::string besideFirst = besideLog(logs.front(), "config.json");
  const Settings beside = o.logs.empty() || nothingAt(besideFirst) ? local : settingsAt(besideFirst);
  const Language language = languageOf(beside);

  // One log is read on into its rotated pieces: right after a rotation the
  // live one holds little or nothing.
  auto opened = logs.size() == 1 ? openRotatedLogs(logs.front()) : openTailLogs(logs);
  if (!opened) return unknownVerdict(unreadableLog(language, opened.error()));
  std::vector<TailLog>& tail = *opened;
  if (beside.problem && (!o.timezone || !o.language)) return unknownVerdict(unreadableSettings(language, *beside.problem));

  DisplayZone zone = utcZone();
  if (auto loaded = loadDisplayZone(o.timezone.value_or(beside.config.Timezone))) {
    zone = *loaded;
  } else if (o.timezone) {
    return unknownVerdict("--timezone: " + loaded.error());
  }

  ZoneTimes zoneTimes(zone);
  // Only settings truly beside the log tell the interval of its entries.
  const int64_t hint = beside.found && !nothingAt(besideFirst) ? beside.config.IntervalSec : 0;
  const bool nts = beside.found && !nothingAt(besideFirst) ? beside.config.Nts : local.config.Nts && o.logs.empty();
  const int64_t timeoutHint = hint > 0 ? beside.config.TimeoutSeconds : 0;
  auto window = readWindow(tail, zoneTimes, size, o.server, kFirstBudget, hint, nts, timeoutHint);
  if (!window) return unknownVerdict(windowProblemText(language, window.error(), o.server));
  if (window->intervalSeconds <= 0) window->intervalSeconds = beside.config.IntervalSec;
  const Instant now = readClock().wall;
  return judge(*window, *thresholds, now.unixSeconds * 1'000'000'000 + now.nanoseconds, language);
}

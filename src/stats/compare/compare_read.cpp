#include "compare_read.h"

#include <charconv>
#include <cmath>

#include "window.h"
#include "files.h"
#include "log_tail.h"
#include "reader_texts.h"
#include "settings_file.h"

namespace {

constexpr int64_t kFirstBudget = 64 * 1024;

// A file named in a folder's settings, as the meter there resolves it.
std::string inFolder(const std::string& folder, const std::string& name) {
  const bool absolute = (!name.empty() && std::string_view(kPathSeparators).find(name[0]) != std::string_view::npos) ||
                        (name.size() > 1 && name[1] == ':');
  return absolute ? name : folder + "/" + name;
}


// A label value as the exposition format escapes it.
std::optional<std::string> labelValue(std::string_view& s) {
  std::string out;
  while (!s.empty()) {
    const char c = s.front();
    s.remove_prefix(1);
    if (c == '"') return out;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (s.empty()) return std::nullopt;
    const char e = s.front();
    s.remove_prefix(1);
    out += e == 'n' ? '\n' : e;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::pair<int64_t, int64_t>> rootsFromMetrics(std::string_view text, std::string_view server) {
  std::optional<int64_t> delay, dispersion;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    for (auto [name, target] : {std::pair{std::string_view("ntpmeter_root_delay_seconds{server=\""), &delay},
                                std::pair{std::string_view("ntpmeter_root_dispersion_seconds{server=\""), &dispersion}}) {
      if (!line.starts_with(name)) continue;
      std::string_view rest = line.substr(name.size());
      const auto label = labelValue(rest);
      if (!label || *label != server || !rest.starts_with("} ")) continue;
      rest.remove_prefix(2);
      double seconds = 0;
      const auto [stop, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), seconds);
      if (ec != std::errc() || !std::isfinite(seconds) || seconds < 0 || seconds > 1e6) continue;
      *target = static_cast<int64_t>(std::llround(seconds * 1e9));
    }
  }
  if (!delay || !dispersion) return std::nullopt;
  return std::pair{*delay, *dispersion};
}

RecordWindow readRecord(const std::string& record, size_t reports, const DisplayZone& zone, Language language) {
  RecordWindow r{.record = record};
  const std::string folderSettings = record + "/config.json";
  const bool folder = !nothingAt(folderSettings);
  std::string log = record;
  std::optional<Config> settings;
  if (folder) {
    auto read = readSettings(folderSettings);
    if (!read) {
      r.problem = unreadableSettings(language, read.error());
      return r;
    }
    settings = *read;
    log = inFolder(record, settings->LogFile);
  } else if (auto beside = readSettings(besideLog(record, "config.json")); beside && *beside) {
    settings = *beside;
  }
  // Each record in the zone its meter wrote it in.
  DisplayZone own = zone;
  if (settings) own = loadDisplayZone(settings->Timezone).value_or(utcZone());
  auto logs = openRotatedLogs(log);
  if (!logs) {
    r.problem = unreadableLog(language, logs.error());
    return r;
  }
  ZoneTimes times(own);
  auto window = readWindow(*logs, times, reports, std::nullopt, kFirstBudget, settings ? settings->IntervalSec : 0, false,
                           settings ? settings->TimeoutSeconds : 0);
  if (!window) {
    r.problem = windowProblemText(language, window.error(), std::nullopt);
    return r;
  }
  if (window->intervalSeconds <= 0 && settings) window->intervalSeconds = settings->IntervalSec;
  if (folder && !settings->MetricsFile.empty()) {
    if (const auto text = readWholeFile(inFolder(record, settings->MetricsFile))) {
      if (const auto roots = rootsFromMetrics(*text, window->server)) {
        r.rootDelay = roots->first;
        r.rootDispersion = roots->second;
      }
    }
  }
  r.window = std::move(*window);
  return r;
}

// The entry: start-up, then one measurement now and one per tick, for as
// long as the process lives.
#include <fcntl.h>
#include <unistd.h>

#include <optional>

#include "catalogue.h"
#include "config.h"
#include "measurement.h"
#include "metrics.h"
#include "report_log.h"
#include "schedule.h"
#include "zone.h"

namespace {

// A closed standard descriptor would be handed to the next open(), and the
// log file would then be written twice through it. Park them on /dev/null.
void reserveStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1) ::open("/dev/null", O_RDWR);
  }
}

}  // namespace

int main() {
  reserveStandardDescriptors();
  const auto config = ensureConfig("config.json", STDOUT_FILENO);
  if (!config) {
    writeAll(STDOUT_FILENO, fillFormat("Error: %v\n", {config.error()}));
    return 1;
  }
  const i18nDict dict = selectDict(config->Language);

  cctz::time_zone zone = cctz::utc_time_zone();
  if (auto loaded = loadDisplayZone(config->Timezone)) {
    zone = *loaded;
  } else {
    writeAll(STDOUT_FILENO, fillFormat("Timezone error, using UTC: %v\n", {loaded.error()}));
  }

  auto logFile = openLogFile(config->LogFile);
  if (!logFile) {
    writeAll(STDOUT_FILENO, fillFormat(dict.ErrLogFile, {logFile.error()}));
    return 1;
  }
  ReportLog log(STDOUT_FILENO, std::move(*logFile));
  log.log(fillFormat(dict.StartMsg, {config->NTPServer, config->IntervalSec}));

  // Optional: a file for a textfile collector, replaced after every measurement.
  std::optional<MetricsFile> metricsFile;
  MetricsState metrics;
  if (!config->MetricsFile.empty()) {
    metrics.server = config->NTPServer;
    metrics.intervalSeconds = config->IntervalSec;
    metrics.startTime = readClock().wall;
    metricsFile.emplace(config->MetricsFile, STDERR_FILENO);
    metricsFile->replace(renderMetrics(metrics));
  }
  const auto measure = [&] {
    const MeasurementOutcome outcome = runNTPTest(*config, zone, log, dict);
    if (metricsFile) {
      metrics.record(outcome);
      metricsFile->replace(renderMetrics(metrics));
    }
  };

  measure();
  auto schedule = Schedule::forInterval(config->IntervalSec);
  if (!schedule) {
    log.log(fillFormat("Error: %v\n", {schedule.error()}));
    return 1;
  }
  for (;;) {
    schedule->wait();
    measure();
  }
}

// The entry: start-up, then one measurement now and one per tick, for as
// long as the process lives.
#include <optional>
#include <string>
#include <vector>

#include "catalogue.h"
#include "command_line.h"
#include "config.h"
#include "console.h"
#include "measurement.h"
#include "metrics.h"
#include "nts_session.h"
#include "report_log.h"
#include "schedule.h"
#include "termination.h"
#include "utf8.h"
#include "zone.h"

namespace {

constexpr char kUsage[] =
    "Usage: ntpmeter [-h | --help | -V | --version]\n"
    "Keeps measuring one NTP server: every few seconds one NTP client exchange over UDP,\n"
    "its round-trip delay and the local clock's offset, written as a report to standard\n"
    "output and to a log file, until it is stopped.\n"
    "Its settings live in ./config.json, created with the defaults when it is missing;\n"
    "started with no argument, it measures the server named there.\n"
    "See ntpmeter(1) for the settings, and ntpmeter-stats(1) to read the log back.\n";

// Any argument but a request for help or the version is refused: none of
// these may create the settings or start measuring.
std::optional<int> answerArguments(const std::vector<std::string>& args) {
  if (args.empty()) return std::nullopt;
  const Console out = Console::standardOutput();
  const std::string& first = args.front();
  if (args.size() == 1 && (first == "-h" || first == "--help")) {
    out.writeAll(kUsage);
    return 0;
  }
  if (args.size() == 1 && (first == "-V" || first == "--version")) {
    out.writeAll("ntpmeter " NTPMETER_VERSION "\n");
    return 0;
  }
  const bool known = first == "-h" || first == "--help" || first == "-V" || first == "--version";
  const std::string& stray = known ? args[1] : first;
  Console::standardError().writeAll("ntpmeter: unknown argument '" + escapeInvalidUtf8(stray) + "' (try --help)\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  prepareStandardStreams();
  if (const auto answered = answerArguments(commandLineArguments(argc, argv))) return *answered;
  // Told to end, the process ends between lines, never inside one.
  onTermination(nullptr);
  const Console console = Console::standardOutput();
  const auto config = ensureConfig("config.json", console);
  if (!config) {
    console.writeAll(fillFormat("Error: %v\n", {config.error()}));
    return 1;
  }
  // NTS is asked for explicitly; its settings are checked before anything starts.
  std::optional<NtsSession> nts;
  if (config->Nts) {
    auto started = NtsSession::start(*config);
    if (!started) {
      console.writeAll(fillFormat("Error: %v\n", {started.error()}));
      return 1;
    }
    nts.emplace(std::move(*started));
  }
  const i18nDict dict = selectDict(config->Language);

  DisplayZone zone = utcZone();
  if (auto loaded = loadDisplayZone(config->Timezone)) {
    zone = *loaded;
  } else {
    console.writeAll(fillFormat("Timezone error, using UTC: %v\n", {loaded.error()}));
  }

  auto logFile = openLogFile(config->LogFile);
  if (!logFile) {
    console.writeAll(fillFormat(dict.ErrLogFile, {logFile.error()}));
    return 1;
  }
  ReportLog log(console, std::move(*logFile));
  log.log(fillFormat(dict.StartMsg, {config->NTPServer, config->IntervalSec}));
  // A reply waited for past the next tick delays every tick after it: said
  // once, beside the record rather than in it.
  if (config->IntervalSec > 0 && config->TimeoutSeconds > config->IntervalSec) {
    Console::standardError().writeAll(fillFormat(
        "Note: timeout_seconds (%d) is longer than interval_seconds (%d): each lost reply drops the ticks it overruns\n",
        {config->TimeoutSeconds, config->IntervalSec}));
  }

  // Optional: a file for a textfile collector, replaced after every measurement.
  std::optional<MetricsFile> metricsFile;
  MetricsState metrics;
  if (!config->MetricsFile.empty()) {
    metrics.server = config->NTPServer;
    metrics.intervalSeconds = config->IntervalSec;
    metrics.startTime = readClock().wall;
    metrics.nts = config->Nts;
    metrics.interleaved = config->Interleaved;
    metricsFile.emplace(config->MetricsFile, Console::standardError());
    metricsFile->replace(renderMetrics(metrics));
  }
  // Interleaved mode keeps the last valid exchange from one measurement to the next.
  std::optional<InterleavedChain> interleaved;
  if (config->Interleaved) interleaved.emplace();
  InterleavedChain* const chain = interleaved ? &*interleaved : nullptr;
  const auto measure = [&] {
    const MeasurementOutcome outcome =
        nts ? nts->measure(*config, zone, log, dict, chain) : runNTPTest(*config, zone, log, dict, chain);
    if (chain != nullptr && outcome.result != MeasurementResult::Report) chain->failed();
    if (metricsFile) {
      metrics.record(outcome);
      if (nts) {
        metrics.keyExchanges = {nts->keyExchangesOk(), nts->keyExchangesFailed()};
        const NtsFacts facts = nts->facts();
        if (facts.last) {
          metrics.lastKeyExchange = MetricsState::KeyExchange{.certificateExpiry = facts.last->notAfter,
                                                              .durationNs = facts.last->durationNs,
                                                              .aead = facts.last->aead,
                                                              .ntpAddress = facts.last->ntpServer};
        }
        metrics.cookies = facts.cookies;
      }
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

// ntpmeter-stats: reads the meter's log and summarises it, as a table, JSON
// or CSV, with a plot beside if asked.
#include <charconv>
#include <tuple>
#include <string>
#include <vector>

#include "check.h"
#include "command_line.h"
#include "compare_output.h"
#include "compare_run.h"
#include "config.h"
#include "console.h"
#include "csv_output.h"
#include "files.h"
#include "follow.h"
#include "log_parser.h"
#include "log_source.h"
#include "log_time.h"
#include "options.h"
#include "options.h"
#include "plot.h"
#include "read_logs.h"
#include "reader_texts.h"
#include "settings_file.h"
#include "stability_run.h"
#include "record.h"
#include "summary.h"
#include "summary_output.h"
#include "utf8.h"
#include "zone.h"

namespace {

constexpr char kUsage[] =
    "Usage: ntpmeter-stats [--timezone ZONE] [--language zh-CN|en-US] [--since TIME] [--until TIME]\n"
    "                      [--json | --csv | --csv-bom] [--plot FILE.svg] [LOG ...]\n"
    "Summarises ntpmeter's log: per server, the span, reports and errors, availability,\n"
    "the longest outage, delay and offset percentiles and the offset trend.\n"
    "--csv-bom is --csv after a UTF-8 byte-order mark, as spreadsheets want it.\n"
    "LOG may be gzip-compressed; - is standard input; none: the log_file of ./config.json.\n"
    "TIME is YYYY-MM-DD[ HH:MM[:SS]] in the zone, or ISO 8601 with Z or an offset.\n"
    "The zone and language default to those of ./config.json.\n"
    "\n"
    "       ntpmeter-stats --check [--reports N] [--server TEXT] [--max-age AGE]\n"
    "                      [-w RANGE] [-c RANGE] [--warning-delay RANGE] [--critical-delay RANGE]\n"
    "                      [--warning-stratum RANGE] [--critical-stratum RANGE]\n"
    "                      [--warning-certificate LEFT] [--critical-certificate LEFT]\n"
    "                      [--timezone ZONE] [--language zh-CN|en-US] [LOG ...]\n"
    "A check for monitoring systems: one line, exit status 0 OK, 1 WARNING, 2 CRITICAL,\n"
    "3 UNKNOWN, judged on the newest N entries (default 3) of the server of the newest\n"
    "start line. A threshold alerts only when every report of them breaks it; -w and -c\n"
    "are on the absolute offset (default 60 and 120 seconds). CRITICAL also when all of\n"
    "them are errors, when the newest report says the server is unsynchronised, or when\n"
    "the newest entry is older than AGE (default three intervals). RANGE is 10, 10:,\n"
    "~:10, 10:20 or @10:20, in seconds (0.5, .5, 1e-6) or durations (500ms, 250us, 1m1.5s).\n"
    "An NTS record is also judged by the certificates its newest key establishment\n"
    "named: WARNING with less than LEFT (default 28d) left, CRITICAL with less than\n"
    "7d; LEFT is a duration, seconds or days (28d); 0 turns one off.\n"
    "It reads from the end of the log; a compressed LOG is read whole. Several LOGs:\n"
    "newest first (LOG LOG.1); one LOG is read on into LOG.1 or LOG.1.gz, LOG.2 ...\n"
    "as far as the window needs. The zone and language default to those of the\n"
    "config.json beside the first LOG, else of ./config.json.\n"
    "\n"
    "       ntpmeter-stats --compare [--json] [--reports N] [--max-age AGE]\n"
    "                      [--timezone ZONE] [--language zh-CN|en-US] RECORD RECORD ...\n"
    "Several servers judged together, as an NTP client selects: per RECORD (a meter's\n"
    "folder or its log, read on into its rotated pieces) the offset of the lowest-delay\n"
    "report of its newest N entries (default 8), its jitter and root distance; then\n"
    "the majority whose intervals share a point (truechimers), the others\n"
    "(falsetickers), and the consensus offset. With --check, one plugin line:\n"
    "CRITICAL for a falseticker or no majority, WARNING with fewer than three\n"
    "servers, else -w and -c on the consensus offset.\n"
    "\n"
    "       ntpmeter-stats --stability [--tau LIST] [--server TEXT] [--json | --csv | --csv-bom]\n"
    "                      [--plot FILE.svg] [--since TIME] [--until TIME]\n"
    "                      [--timezone ZONE] [--language zh-CN|en-US] [LOG ...]\n"
    "How stable the pair of clocks is: the offsets of one server (of the newest\n"
    "start line) as a phase record on the meter's grid, missing slots left missing,\n"
    "then ADEV, OADEV, MDEV, TDEV and MTIE at each τ (octaves of the interval, or\n"
    "the durations of LIST, comma-separated, whole multiples of it) and the trend.\n"
    "\n"
    "       ntpmeter-stats --follow [--json | --csv] [--lines N] [--scale DURATION]\n"
    "                      [--timezone ZONE] [--language zh-CN|en-US] [LOG]\n"
    "Shows the last N entries of one plain log (default 10), then each new one as it is\n"
    "written, until Ctrl+C: a line per entry with a strip chart of the offset on a scale\n"
    "of -DURATION to +DURATION (default: grown to the largest offset seen), or JSON Lines\n"
    "(the CSV's columns as keys), or CSV rows. Follows the log across rotation (renamed\n"
    "and recreated, or truncated) and waits for a log that is not there yet.\n";

void say(const std::string& message) { sayProblem(message); }

// The interval of the settings beside a log, which place its error lines
// where the log does not say it; 0 when there are none.
// The interval and timeout of the settings beside a log; 0 for none.
std::pair<int64_t, int64_t> timingBeside(const std::string& log) {
  const auto beside = readSettings(besideLog(log, "config.json"));
  if (!beside || !*beside) return {0, 0};
  return {(*beside)->IntervalSec, (*beside)->TimeoutSeconds};
}


}  // namespace

int main(int argc, char** argv) {
  prepareStandardStreams();
  const Console out = Console::standardOutput();
  const std::vector<std::string> args = commandLineArguments(argc, argv);
  auto options = parseOptions(args);
  if (asksForCheck(args) && (!options || (!options->help && !options->version))) {
    const CheckVerdict verdict = !options         ? unknownVerdict(options.error())
                                 : options->compare ? runComparisonCheck(*options)
                                                    : runCheck(*options);
    out.writeAll(verdict.line);
    return static_cast<int>(verdict.state);
  }
  if (!options) {
    say(options.error());
    return 2;
  }
  if (options->help) {
    out.writeAll(kUsage);
    return 0;
  }
  if (options->version) {
    out.writeAll("ntpmeter-stats " NTPMETER_VERSION "\n");
    return 0;
  }

  std::optional<Config> settings;
  if (!options->timezone || !options->language || options->logs.empty()) {
    auto local = readSettings("config.json");
    if (!local) {
      // Its language unread, the defaults' (or the one asked for) says so.
      const std::string asked = options->language.value_or(defaultConfig().Language);
      say(unreadableSettings(asked == "zh-CN" ? Language::Chinese : Language::English, local.error()));
      return 1;
    }
    settings = *local;
  }
  const Config fallback = settings.value_or(defaultConfig());

  DisplayZone zone = utcZone();
  if (options->timezone) {
    auto loaded = loadDisplayZone(*options->timezone);
    if (!loaded) {
      say("--timezone: " + loaded.error());
      return 2;
    }
    zone = *loaded;
  } else if (auto loaded = loadDisplayZone(fallback.Timezone)) {
    zone = *loaded;
  } else {
    // The meter wrote its times in UTC then, and so they are read.
    say("zone of config.json, using UTC: " + loaded.error());
  }
  const Language language = options->language.value_or(fallback.Language) == "zh-CN" ? Language::Chinese
                                                                                       : Language::English;

  if (options->follow) {
    FollowSettings follow{.log = options->logs.empty() ? fallback.LogFile : options->logs.front(), .zone = zone,
                          .language = language};
    std::tie(follow.intervalHint, follow.timeoutHint) = timingBeside(follow.log);
    follow.form = options->json ? FollowSettings::Json : options->csv ? FollowSettings::Csv : FollowSettings::Chart;
    if (options->lines) {
      const std::string& text = *options->lines;
      size_t lines = 0;
      const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), lines);
      if (ec != std::errc() || end != text.data() + text.size() || lines > 1'000'000) {
        say("--lines: not a count from 0 to 1000000: '" + escapeInvalidUtf8(text) + "'");
        return 2;
      }
      follow.lines = lines;
    }
    if (options->scale) {
      const auto scale = parseThresholdNumber(*options->scale, RangeUnit::Seconds);
      if (!scale || *scale <= 0 || *scale > static_cast<Int128>(INT64_MAX)) {
        say("--scale: not a positive duration: '" + escapeInvalidUtf8(*options->scale) + "'");
        return 2;
      }
      follow.scale = static_cast<int64_t>(*scale);
    }
    return followLog(follow, out, Console::standardError());
  }

  if (options->compare) {
    auto compared = runComparison(*options);
    if (!compared) {
      say(compared.error());
      return 2;
    }
    const std::string text = options->json ? compareJson(compared->result)
                                           : compareTable(compared->result, compared->language);
    return out.writeAll(text) ? 0 : 1;
  }

  std::optional<UnixNanos> since, until;
  for (auto [value, name, target] : {std::tuple{&options->since, "--since", &since},
                                     std::tuple{&options->until, "--until", &until}}) {
    if (!*value) continue;
    *target = parseTimeArgument(**value, zone);
    if (!*target) {
      say(std::string(name) + ": not a time: '" + escapeInvalidUtf8(**value) + "'");
      return 2;
    }
  }

  std::vector<std::string> logs = options->logs;
  if (logs.empty()) logs.push_back(fallback.LogFile);

  ZoneTimes zoneTimes(zone);
  if (options->stability) {
    StabilitySettings stability{.logs = logs, .since = since, .until = until, .server = options->server,
                                .language = language, .byteOrderMark = options->csvBom, .plot = options->plot};
    if (options->tau) {
      auto taus = parseTauList(*options->tau);
      if (!taus) {
        say(taus.error());
        return 2;
      }
      stability.taus = std::move(*taus);
    }
    if (logs.front() != "-") std::tie(stability.intervalHint, stability.timeoutHint) = timingBeside(logs.front());
    stability.form = options->json ? StabilitySettings::Json : options->csv ? StabilitySettings::Csv
                                                                             : StabilitySettings::Table;
    return runStability(stability, zoneTimes, out);
  }

  int status = 0;
  std::optional<CsvWriter> csv;
  if (options->csv) csv.emplace(out, options->csvBom);
  Record record(zoneTimes, since, until, csv ? &*csv : nullptr);
  if (logs.front() != "-") {
    const auto [interval, timeout] = timingBeside(logs.front());
    record.setIntervalHint(interval);
    record.setTimeoutHint(timeout);
  }
  LogParser parser(record);
  if (!readLogs(logs, parser, language)) status = 1;
  const uint64_t skipped = parser.skippedLines() + record.finish();

  std::vector<ServerSummary> summaries;
  for (const ServerRecord& server : record.servers()) summaries.push_back(summarize(server));
  if (csv) {
    if (!csv->flush()) status = 1;
  } else if (options->json) {
    if (!out.writeAll(summaryJson(summaries, skipped))) status = 1;
  } else if (!out.writeAll(summaryTable(summaries, skipped, language, zone))) {
    status = 1;
  }
  if (options->plot) {
    if (auto problem = writePlot(*options->plot, record.servers(), summaries, language, zone)) {
      say(escapeInvalidUtf8(*options->plot) + ": " + *problem);
      status = 1;
    }
  }
  return status;
}

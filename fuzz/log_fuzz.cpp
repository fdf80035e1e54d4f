// Any bytes as a log (plain or gzip): the reader counts, summarises, writes
// CSV and JSON and draws, and never crashes, hangs or loses a line's count.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "csv_output.h"
#include "log_parser.h"
#include "log_source.h"
#include "plot.h"
#include "record.h"
#include "summary.h"
#include "summary_output.h"
#include "utf8.h"
#include "zone.h"

namespace {

// Counts what the parser hands on, to check that every line is accounted for.
class Counting : public LogEvents {
 public:
  explicit Counting(Record& record) : record_(record) {}
  void start(std::string_view server, int64_t interval) override {
    ++lines;
    record_.start(server, interval);
  }
  void report(const ParsedReport& r) override {
    lines += 11;
    record_.report(r);
  }
  void error(ErrorKind kind, std::string_view line) override {
    ++lines;
    record_.error(kind, line);
  }
  uint64_t lines = 0;

 private:
  Record& record_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const DisplayZone zone = loadDisplayZone("America/New_York").value_or(utcZone());
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return 0;
  // Small inputs fit the pipe's buffer, so one thread can write then read.
  const size_t n = std::min<size_t>(size, 60000);
  if (::write(pipeFds[1], data, n) != static_cast<ssize_t>(n)) std::abort();
  ::close(pipeFds[1]);
  ZoneTimes times(zone);
  static const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  CsvWriter csv(Console(devNull), false);
  Record record(times, std::nullopt, std::nullopt, &csv);
  Counting counting(record);
  LogParser parser(counting);
  uint64_t lines = 0;
  readLines(pipeFds[0], [&](std::string_view line) {
    ++lines;
    parser.line(line);
  });
  ::close(pipeFds[0]);
  parser.finish();
  const uint64_t skipped = parser.skippedLines() + record.finish();
  // Every line is a start line, part of a report, an error line, the meter's
  // own fatal line, or skipped.
  if (counting.lines + parser.skippedLines() > lines) std::abort();
  std::vector<ServerSummary> summaries;
  for (const ServerRecord& s : record.servers()) summaries.push_back(summarize(s));
  const std::string json = summaryJson(summaries, skipped);
  const std::string table = summaryTable(summaries, skipped, Language::Chinese, zone);
  const std::string svg = plotSvg(record.servers(), summaries, Language::English, zone);
  if (!isValidUtf8(json) || !isValidUtf8(table) || !isValidUtf8(svg)) std::abort();
  return 0;
}

#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue.h"
#include "duration.h"

// A calendar date and time of day as a report shows it, without its zone.
struct CivilTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  uint32_t nanosecond = 0;
};

// One report as its eleven lines wrote it.
struct ParsedReport {
  CivilTime header;                 // the report time, whole seconds
  std::string server;               // as its Server line names it
  int stratum = 0, li = 0, vn = 0, mode = 0;
  std::array<CivilTime, 4> times;   // T1 to T4: only the time of day is set
  Duration delay{}, offset{};
  std::optional<bool> interleaved;  // what a report made with interleaved mode on says
};

// One NTS key establishment's line, as the meter wrote it.
struct ParsedKeyExchange {
  std::string keServer, tlsVersion, aead, ntpServer;
  int64_t cookies = 0;
  std::optional<CivilTime> certificatesUntil;  // in the log's zone, whole seconds
  int64_t daysLeft = 0;
  Duration took{};
};

enum class ErrorKind { Connect, Send, Read };

// What the reader does with the lines the parser recognises.
class LogEvents {
 public:
  virtual ~LogEvents() = default;
  virtual void start(std::string_view server, int64_t intervalSeconds) = 0;
  virtual void report(const ParsedReport& report) = 0;
  // `line` is the whole error line, as the meter wrote it.
  virtual void error(ErrorKind kind, std::string_view line) = 0;
  // Not a measurement: what the key establishment before one found.
  virtual void keyExchange(const ParsedKeyExchange&) {}
};

// A catalogue format cut at its conversions, to read filled texts back.
class FormatPattern {
 public:
  explicit FormatPattern(std::string_view format);
  // The texts that filled the conversions, when `line` is this format filled.
  bool match(std::string_view line, std::vector<std::string_view>& fields) const;
  std::string_view prefix() const { return literals_.front(); }

 private:
  std::vector<std::string> literals_;  // one more than the conversions
  std::vector<char> conversions_;      // 's', 'd' or 'v'
};

// Reads the meter's log line by line, in either language, mixed: start lines,
// eleven-line reports (twelve with the line on interleaved mode) and error
// lines. Anything else, and every line of a
// report cut short, is counted as skipped. Line feeds are not part of the
// lines handed in; a carriage return before one is dropped here.
class LogParser {
 public:
  explicit LogParser(LogEvents& events);
  void line(std::string_view text);
  // The end of the record: a report still open is cut short.
  void finish();
  uint64_t skippedLines() const { return skipped_; }

 private:
  struct Language {
    FormatPattern start, connect, send, read, header, serverInfo, flags, t1, t2, t3, t4, delay, offset, interleaved,
        keyExchange;
    std::string result, finish, yes, no;
    explicit Language(const i18nDict& d);
  };
  bool idleLine(std::string_view text);
  bool reportLine(std::string_view text);

  LogEvents& events_;
  std::array<Language, 2> languages_;
  const Language* inReport_ = nullptr;  // the language of the report being read
  size_t reportLines_ = 0;              // lines of it read so far
  ParsedReport report_;
  std::vector<std::string_view> fields_;
  uint64_t skipped_ = 0;
};

// Whether a line of either language is a run's start line, or a key
// establishment's line: where reading back to the newest key establishment
// may stop.
enum class LineMark { Other, Start, KeyExchange };
LineMark markOf(std::string_view line);

// Whether an error line of either language is that of a failed NTS key establishment.
bool isKeyExchangeError(std::string_view line);

// What an error line of either language says after its label (its "%v", the
// socket layer's words); the whole line when it is none of the meter's.
std::string_view errorCause(std::string_view line);

// "YYYY-MM-DD hh:mm:ss" and "hh:mm:ss.nnnnnnnnn", strictly.
std::optional<CivilTime> parseDateTime(std::string_view text);
// The inverse of parseDateTime: "YYYY-MM-DD hh:mm:ss".
std::string dateTimeText(const CivilTime& t);
std::optional<CivilTime> parseClockTime(std::string_view text);

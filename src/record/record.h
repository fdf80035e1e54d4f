#pragma once

// stats: the ntpmeter-stats program, which reads the meter's log back.

#include <array>
#include <deque>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "log_parser.h"
#include "log_time.h"

enum class Result { Report, ConnectError, SendError, ReadError };

// One measurement as the record places it.
struct Measurement {
  std::optional<UnixNanos> time;  // a report's T1; an error's placed time, if any
  Result result = Result::Report;
  const std::string* server = nullptr;
  const ParsedReport* report = nullptr;   // for a report only
  std::optional<UnixNanos> t2, t3, t4;    // for a report only
  std::string_view errorLine;             // for an error: the line as the log has it
  // An interleaved report completing the basic report just before it (the
  // same exchange, its T1 to the nanosecond): it takes that one's place.
  bool replacesPrevious = false;
};

// An error line as the meter would write it in `d`'s language, around `cause`.
std::string errorLineIn(const i18nDict& d, Result result, std::string_view cause);

class MeasurementSink {
 public:
  virtual ~MeasurementSink() = default;
  virtual void measurement(const Measurement& m) = 0;
};

struct Sample {
  UnixNanos time;
  int64_t delay;
  int64_t offset;
};

// Samples in fixed blocks: growing never copies, so the peak is what is kept.
class SampleStore {
 public:
  void push(const Sample& s) {
    if (size_ % kBlock == 0) blocks_.push_back(std::make_unique<Sample[]>(kBlock));
    blocks_[size_ / kBlock][size_ % kBlock] = s;
    ++size_;
  }
  void replaceLast(const Sample& s) { blocks_[(size_ - 1) / kBlock][(size_ - 1) % kBlock] = s; }
  size_t size() const { return size_; }
  const Sample& operator[](size_t i) const { return blocks_[i / kBlock][i % kBlock]; }

 private:
  static constexpr size_t kBlock = 16384;
  std::vector<std::unique_ptr<Sample[]>> blocks_;
  size_t size_ = 0;
};

// A run of failures: from the first failure to the next report's T1.
struct Outage {
  uint64_t measurements = 0;          // error lines and the ticks dropped meanwhile
  std::optional<UnixNanos> start;     // the first failure's placed time
  std::optional<int64_t> nanoseconds;  // its length, when its ends are known
};

struct ServerRecord {
  std::string name;
  SampleStore reports;
  std::array<uint64_t, 3> errors{};  // connect, send, read
  uint64_t interleavedReports = 0;   // reports that say they were interleaved
  bool saysMode = false;             // some report says whether it was
  std::vector<UnixNanos> errorTimes;
  Outage longestOutage;
  int64_t intervalSeconds = 0;  // of the last run that named it
  // NTS key establishments: the lines of those made, the error lines of those
  // that failed, and the earliest certificate expiry the made ones name.
  uint64_t keyExchangesMade = 0, keyExchangesFailed = 0;
  std::optional<UnixNanos> certificateExpiry;

  // The outage now running.
  uint64_t streak = 0;
  std::optional<UnixNanos> streakStart, streakLast;
};

// The whole seconds of an outage's count of ticks, from its ends.
uint64_t outageMeasurements(uint64_t errorLines, int64_t nanoseconds, int64_t intervalSeconds);

// Turns the parser's events into measurements, in the log's order: runs, the
// time of each report (its T1) and of each error line, the range filter, the
// per-server record, and each exchange once.
//
// An error line is placed one step after the measurement before it; one
// with no report before it in its run, the steps of the entries between
// before the T1 of the report after it; with neither, it has no time. A step
// is the interval, or, after a measurement whose reply timed out ("i/o
// timeout") when the timeout is not below the interval, the timeout: the
// next measurement began at once then, the ticks it overran dropped. The
// interval is the run's start line's; without one in view, the hint (the
// settings beside the log); else the smallest gap between two reports in a
// row of the run, in whole seconds. The timeout is the settings' (a hint
// too), none without them. Entries that cannot be placed yet are held back, in
// order, until they can, the run ends, or `release` is called.
class Record : public LogEvents {
 public:
  Record(ZoneTimes& zone, std::optional<UnixNanos> since, std::optional<UnixNanos> until, MeasurementSink* sink)
      : zone_(zone), since_(since), until_(until), sink_(sink) {}

  void setIntervalHint(int64_t seconds) { hint_ = seconds; }
  void setTimeoutHint(int64_t seconds) { timeoutHint_ = seconds; }
  // A reader that takes every figure from the sink keeps none per report:
  // its servers then count reports and errors but hold no samples.
  void keepNoSamples() { keepSamples_ = false; }
  // A sink that needs a report's T1 alone is spared the zone lookups of T2 to T4.
  void placeOnlyT1() { otherInstants_ = false; }

  void start(std::string_view server, int64_t intervalSeconds) override;
  void report(const ParsedReport& report) override;
  void error(ErrorKind kind, std::string_view line) override;
  // Counted with the measurement after it (the key establishment is that
  // measurement's first step), within the range when one is given.
  void keyExchange(const ParsedKeyExchange& k) override;
  // Hands over what is held, placed as far as is known now (a live reader
  // shows an entry when it comes).
  void release();
  // The end of the record; gives the lines that could not be counted under
  // any server (error lines of a run that never named one, reports dated
  // beyond what the reader can hold).
  uint64_t finish();

  const std::vector<ServerRecord>& servers() const { return servers_; }
  std::vector<ServerRecord> takeServers() { return std::move(servers_); }
  // The interval entries of the newest run are placed with; 0 when unknown.
  int64_t runInterval() const;

 private:
  struct Held {
    bool report = false;
    bool afterReport = false;  // an error with a report before it in its run
    ErrorKind kind = ErrorKind::Read;
    std::string line;
    ParsedReport parsed;
    UnixNanos t1 = 0, headerAt = 0;
    bool replaces = false;
  };
  struct Run {
    std::string server;  // empty until a start line or a report names it
    int64_t intervalSeconds = 0;  // its start line's
    std::optional<UnixNanos> previous;  // the placed time of the entry before
    bool previousTimedOut = false;      // that entry was a reply that timed out
    bool sawReport = false;
    bool lastWasBasic = false;
    UnixNanos lastT1 = 0;
    std::string lastServer;
    int64_t entriesSinceReport = 0;
    int64_t smallestGap = 0;   // nanoseconds between two reports in a row
    int64_t smallestStep = 0;  // between two reports, per entry: when no two are in a row
    std::deque<Held> held;
    // Key establishments not yet counted: their lines, the earliest expiry.
    uint64_t keyExchanges = 0;
    std::optional<UnixNanos> certificateExpiry;
  };
  // What goes out of the held entries: only those placed now; also those
  // that cannot be placed (a live reader), but not without a server; all.
  enum class Drain { Placeable, Live, Ending };
  bool kept(std::optional<UnixNanos> time) const;
  ServerRecord& serverNamed(const std::string& name);
  void drain(Drain how);
  void emitReport(const ParsedReport& r, UnixNanos t1, UnixNanos headerAt, bool replaces);
  void emitError(ErrorKind kind, std::string_view line, std::optional<UnixNanos> time);
  void endOutage(ServerRecord& s, std::optional<UnixNanos> end, int64_t intervalSeconds);
  // From the start of a measurement to the next's, in nanoseconds (0 when
  // the interval is unknown), by whether its reply timed out.
  Int128 stepAfter(bool timedOut) const;
  // The run's key establishments so far go to the server of the measurement
  // after them, or, with a measurement the range leaves out, nowhere.
  void settleKeyExchanges(ServerRecord* into);
  void endRun();

  ZoneTimes& zone_;
  std::optional<UnixNanos> since_, until_;
  MeasurementSink* sink_;
  int64_t hint_ = 0;
  int64_t timeoutHint_ = 0;
  bool keepSamples_ = true;
  bool otherInstants_ = true;
  Run run_;
  std::vector<ServerRecord> servers_;
  size_t lastServer_ = 0;
  uint64_t unattributed_ = 0;
};

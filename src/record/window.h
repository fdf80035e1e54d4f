#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "log_parser.h"
#include "log_tail.h"
#include "log_time.h"
#include "record.h"

// One measurement of the window, as the check judges it.
struct WindowEntry {
  bool report = false;
  std::optional<UnixNanos> time;  // a report's T1; an error's placed time
  int64_t delay = 0, offset = 0;  // nanoseconds, for a report
  int stratum = 0, li = 0;
  Result result = Result::Report;
  std::string errorLine;  // for an error: as the log has it
};

struct CheckWindow {
  std::string server;
  std::vector<WindowEntry> entries;  // newest first; never empty
  int64_t intervalSeconds = 0;       // 0 when nothing tells it
  // NTS: whether the record is one, and the certificates' expiry its server's
  // newest key establishment named (as the log writes it, and the instant);
  // none when none was found as far back as the check reads.
  bool nts = false;
  std::optional<UnixNanos> certificateExpiry;
  std::string certificatesUntil;
};

// What a stretch of the log's end says. `Short` asks for more of the log.
struct WindowOutcome {
  enum Kind { Window, NoEntry, Short } kind = Short;
  CheckWindow window;
};

// Reads a stretch of the log's end forward through the record, which places
// every entry in time and counts each exchange once, keeping per server only
// the newest `size` entries, then tells whether that stretch holds the window.
class WindowCollector : public LogEvents, private MeasurementSink {
 public:
  // `intervalHint`, `timeoutHint`: those of the settings beside the log, 0 for none.
  WindowCollector(ZoneTimes& zone, size_t size, std::optional<std::string> server, int64_t intervalHint = 0,
                  int64_t timeoutHint = 0);

  void start(std::string_view server, int64_t intervalSeconds) override;
  void report(const ParsedReport& report) override;
  void error(ErrorKind kind, std::string_view line) override;
  void keyExchange(const ParsedKeyExchange& k) override;

  // `whole`: the stretch is all the log there is, so nothing is Short.
  // `modified`: the log's modification time, for entries nothing else dates.
  // With `certificates` (settings that say NTS), a stretch that holds neither
  // the server's newest key establishment nor its run's start is Short too,
  // while `readMore` allows. Ends the stretch: called once.
  WindowOutcome conclude(bool whole, UnixNanos modified, bool certificates = false, bool readMore = true);

 private:
  struct Entry {
    WindowEntry shown;
    size_t run = 0;
  };
  struct Run {
    std::string server;  // empty while a run begun before the stretch names none
    bool started = false;  // its start line is in the stretch
    bool keyExchanged = false;  // a key establishment's line is in it
    std::optional<UnixNanos> certificateExpiry;  // the newest one's
    std::string certificatesUntil;
  };
  struct Kept {
    std::deque<Entry> newest;
    int64_t intervalSeconds = 0;  // of the run of its newest entry
  };
  void measurement(const Measurement& m) override;
  std::optional<std::string> target() const;

  size_t size_;
  std::optional<std::string> server_;
  Record record_;
  std::vector<Run> runs_{Run{}};
  std::map<std::string, Kept> kept_;
  ZoneTimes& zone_;
  bool nts_ = false;  // a key establishment's line or error line was read
};

// Why there is no window: a log that cannot be read, or no measurement in it.
struct WindowProblem {
  std::optional<LogProblem> unreadable;
  std::string log;  // the newest log, when it holds no measurement
};

// The window at the end of the logs (newest first), read further back while
// what was read cannot tell it.
// `intervalHint`, `timeoutHint`: those of the settings beside the log, 0 for none.
// With `nts` (the settings beside the log say so), also back to the server's
// newest key establishment, at most kCertificateReach from the end.
inline constexpr int64_t kCertificateReach = int64_t{64} << 20;
std::expected<CheckWindow, WindowProblem> readWindow(std::vector<TailLog>& logs, ZoneTimes& zone, size_t size,
                                                     const std::optional<std::string>& server, int64_t firstBudget,
                                                     int64_t intervalHint = 0, bool nts = false,
                                                     int64_t timeoutHint = 0);

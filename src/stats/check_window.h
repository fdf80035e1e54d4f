#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "log_parser.h"
#include "log_time.h"

// One measurement of the window, as the check judges it.
struct WindowEntry {
  bool report = false;
  std::optional<UnixNanos> time;  // a report's header time; an error's placed time
  int64_t delay = 0, offset = 0;  // nanoseconds, for a report
  int stratum = 0, li = 0;
  std::string errorLine;  // for an error
};

struct CheckWindow {
  std::string server;
  std::vector<WindowEntry> entries;  // newest first; never empty
  int64_t intervalSeconds = 0;       // 0 when nothing tells it
};

// What a stretch of the log's end says. `Short` asks for more of the log.
struct WindowOutcome {
  enum Kind { Window, NoEntry, Short } kind = Short;
  CheckWindow window;
};

// Reads a stretch of the log's end forward, keeping per server only the
// newest `size` entries and what placing them needs, then tells whether that
// stretch holds the window.
class WindowCollector : public LogEvents {
 public:
  WindowCollector(ZoneTimes& zone, size_t size, std::optional<std::string> server)
      : zone_(zone), size_(size), server_(std::move(server)) {}

  void start(std::string_view server, int64_t intervalSeconds) override;
  void report(const ParsedReport& report) override;
  void error(ErrorKind kind, std::string_view line) override;

  // `whole`: the stretch is all the log there is, so nothing is Short.
  // `modified`: the log's modification time, for entries nothing else dates.
  WindowOutcome conclude(bool whole, UnixNanos modified) const;

 private:
  struct Entry {
    WindowEntry shown;
    size_t run = 0;
    std::optional<UnixNanos> anchor;  // for an error: T1 of its run's last report before it
    int64_t steps = 0;                // entries since that report
  };
  struct Run {
    std::string server;  // empty while a run begun before the stretch names none
    int64_t intervalSeconds = 0;
    bool started = false;  // its start line is in the stretch
  };
  struct Spaced {
    size_t run;
    int64_t seq;
    UnixNanos t1;
  };
  struct Kept {
    std::deque<Entry> newest;
    std::optional<size_t> startRun;    // the run of its newest start line
    std::deque<Spaced> lastReports;    // the two newest
  };
  void keep(const std::string& server, Entry entry);
  std::optional<std::string> target() const;

  ZoneTimes& zone_;
  size_t size_;
  std::optional<std::string> server_;
  std::vector<Run> runs_{Run{}};
  std::map<std::string, Kept> kept_;
  std::deque<Entry> pending_;  // errors of the first run, its server not yet known
  std::optional<UnixNanos> previous_, anchor_;
  int64_t steps_ = 0, seq_ = 0;
};

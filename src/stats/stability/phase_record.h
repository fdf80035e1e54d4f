#pragma once

// The phase record of one server: the offsets of its reports, one per slot of
// the meter's grid, over the runs of the newest run's interval.
//
// Within a run, a report's slot is round((T1 − the run's first T1) / τ0) from
// the run's first slot; the record's first run starts at slot 0, a later run
// at round((its first T1 − the record's first T1) / τ0). An error line takes
// the slot after the measurement before it; error lines before a run's first
// report take the slots just before it. A slot met twice keeps the later
// entry. The record spans its first to its last measurement; every slot
// without a report is missing, and stays so.

#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "log_parser.h"
#include "log_time.h"
#include "record.h"
#include "trend.h"

struct PhaseRecord {
  std::string server;
  int64_t intervalSeconds = 0;  // τ0; 0 when nothing tells it
  std::vector<int64_t> x;       // offsets in nanoseconds, kMissingPhase where a slot has no report
  uint64_t missingSlots = 0;
  Trend trend;                  // of the reports laid on the grid, as the summary fits them
};

// Slots in blocks, growing at either end without copying what is kept: the
// peak is what the record holds. A block never written is all missing.
class SlotStore {
 public:
  void set(int64_t slot, int64_t value);
  // Slots from … to (inclusive) as one array; the blocks are freed as they are copied.
  std::vector<int64_t> take(int64_t from, int64_t to);

 private:
  static constexpr int kShift = 16;
  std::deque<std::unique_ptr<int64_t[]>> blocks_;
  int64_t firstBlock_ = 0;
};

// Reads the log through the record (which places every entry in time and
// counts each exchange once) and lays each server's measurements on a grid
// per interval, as they come: one pass, 8 bytes per slot.
class PhaseCollector : public LogEvents, private MeasurementSink {
 public:
  // `server`: whose record; none, the newest start line's. `intervalHint`:
  // the interval of the settings beside the log, 0 for none.
  PhaseCollector(ZoneTimes& zone, std::optional<UnixNanos> since, std::optional<UnixNanos> until,
                 std::optional<std::string> server, int64_t intervalHint, int64_t timeoutHint = 0);

  void start(std::string_view server, int64_t intervalSeconds) override;
  void report(const ParsedReport& report) override;
  void error(ErrorKind kind, std::string_view line) override;

  // The end of the log: no record when it names no server (or not the one
  // asked for), a reason when the record is beyond what can be held.
  std::expected<std::optional<PhaseRecord>, std::string> finish();

  // More slots than this in one record are refused rather than allocated.
  static constexpr int64_t kMostSlots = int64_t{1} << 28;

 private:
  struct Run {
    std::string server;           // empty while a run begun before the log names none
    int64_t intervalSeconds = 0;  // its start line's, else what the record learns
  };
  struct Grid {
    int64_t stepNs = 0;
    SlotStore store;
    bool anchored = false;
    UnixNanos firstT1 = 0;  // the record's first report
    int64_t low = 0, high = 0;  // the slots measured, once anchored
    bool tooLong = false;
    size_t run = SIZE_MAX;  // the run being laid
    bool runAnchored = false;
    UnixNanos runFirstT1 = 0;
    int64_t runFirstSlot = 0, lastSlot = 0;
    uint64_t errorsBefore = 0;  // of the run, before its first report
    TrendFit fit;
    std::optional<std::pair<UnixNanos, int64_t>> unfitted;  // the newest report, until its twin may replace it
  };
  struct Waiting {
    bool report = false;
    UnixNanos t1 = 0;
    int64_t offset = 0;
    bool replaces = false;
    std::string server;
  };
  void measurement(const Measurement& m) override;
  void lay(const Waiting& w, int64_t intervalSeconds);
  void place(Grid& g, int64_t slot, int64_t value);
  std::optional<std::string> target() const;

  std::optional<std::string> server_;
  Record record_;
  std::vector<Run> runs_{Run{}};
  // Reports of a run whose interval nothing has told yet (a log that begins
  // inside a run): laid when it is known.
  std::vector<Waiting> waiting_;
  std::map<std::pair<std::string, int64_t>, Grid> grids_;
};

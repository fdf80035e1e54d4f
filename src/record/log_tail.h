#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "files.h"
#include "log_source.h"

// Cuts bytes into whole lines for `line`, carrying a line across pieces. A
// line longer than any of the meter's is handed over as one that matches
// nothing, without being kept.
class LineCutter {
 public:
  explicit LineCutter(const LineHandler& line);
  void feed(const char* data, size_t size);
  // The end of the input: a last line without its line feed is handed over
  // only with `handOver`.
  void end(bool handOver);
  // Forgets a line begun (its file was replaced or emptied).
  void drop();
  // Reading starts one byte before where it may: what comes up to the next
  // line feed is the end of a line begun earlier, not a line.
  void skipToNextLine() { skipping_ = true; }

 private:
  const LineHandler& line_;
  std::string carry_;
  bool overlong_ = false;
  bool skipping_ = false;
};

// Why a log could not be read: the log, and the system's (or the gzip
// reader's) words.
struct LogProblem {
  std::string path, cause;
  std::string text() const { return path + ": " + cause; }
};

// One log opened for reading its end.
struct TailLog {
  std::string path;
  File file;
  int64_t size = 0;  // at opening: what the meter appends later is not read
  bool compressed = false;
  int64_t modifiedNanos = 0;
};

// Opens the logs; the reason names the log that could not be opened.
std::expected<std::vector<TailLog>, LogProblem> openTailLogs(const std::vector<std::string>& paths);

// Opens a log and then its rotated pieces beside it, newest first: LOG.1 or
// LOG.1.gz, then LOG.2 or LOG.2.gz, and so on, up to the first number
// missing (a piece that goes meanwhile, as rotation renames it, ends the list).
std::expected<std::vector<TailLog>, LogProblem> openRotatedLogs(const std::string& path);

// Hands over, oldest first, the lines of the last `budget` bytes of the logs
// (given newest first, as rotation names them), from the first line that
// starts within them; a compressed log counts whole. The newest log's last
// line is left out while its line feed has not been written. Gives whether
// that was all of every log, or the reason it could not be read.
std::expected<bool, LogProblem> readTail(std::vector<TailLog>& logs, int64_t budget, const LineHandler& line);

// The newest line of the logs (newest first) for which `wanted` says yes,
// looking back from their end through plain logs as far as `reach` bytes:
// the line, and how far from the end it starts. None when there is none
// within reach, or a compressed log comes first.
struct FoundLine {
  std::string line;
  int64_t fromEnd = 0;
};
std::expected<std::optional<FoundLine>, LogProblem> findLastLine(std::vector<TailLog>& logs, int64_t reach,
                                                                 const std::function<bool(std::string_view)>& wanted);

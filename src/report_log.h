#pragma once

#include <sys/types.h>

#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "unique_fd.h"

// Opens the log for appending: write-only, created 0644 when missing, never
// truncated.
std::expected<UniqueFd, std::string> openLogFile(const std::string& path);

// Writes all of `text` to `fd`, retrying short writes; for the start-up
// messages that come before the report log.
bool writeAll(int fd, std::string_view text);

// After a write that took only `written` bytes of a line and left the file
// offset at `endOfWrite`: the length to cut the file back to, or none when the
// file no longer ends there.
std::optional<off_t> keptLengthAfterTornWrite(off_t endOfWrite, off_t fileSize, ssize_t written);

// The line writer over the console and the log file. Each message becomes
// one line (a line feed is added when missing) and goes to the console in one
// write, then to the log file in one write.
class ReportLog {
 public:
  ReportLog(int consoleFd, UniqueFd logFile) : consoleFd_(consoleFd), logFile_(std::move(logFile)) {}

  void log(std::string_view message);

 private:
  int consoleFd_;
  UniqueFd logFile_;
  std::mutex mutex_;
};

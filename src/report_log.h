#pragma once

#include <expected>
#include <mutex>
#include <string>
#include <string_view>

#include "unique_fd.h"

// Opens the log for appending: write-only, created 0644 when missing, never
// truncated.
std::expected<UniqueFd, std::string> openLogFile(const std::string& path);

// Writes all of `text` to `fd`, retrying short writes; for the start-up
// messages that come before the report log.
bool writeAll(int fd, std::string_view text);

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

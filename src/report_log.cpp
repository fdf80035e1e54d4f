#include "report_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

std::expected<UniqueFd, std::string> openLogFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected("open " + path + ": " + std::strerror(errno));
  return UniqueFd(fd);
}

bool writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void ReportLog::log(std::string_view message) {
  std::string line(message);
  if (line.empty() || line.back() != '\n') line += '\n';
  std::lock_guard lock(mutex_);
  // A console that fails must not cost the log its line: the log is the record.
  [[maybe_unused]] const ssize_t console = ::write(consoleFd_, line.data(), line.size());
  const ssize_t written = ::write(logFile_.get(), line.data(), line.size());
  if (written > 0 && static_cast<size_t>(written) < line.size()) {
    // A full disk took part of the line. Take that part back so the log
    // holds whole lines only; the next line may fit again.
    const off_t end = ::lseek(logFile_.get(), 0, SEEK_CUR);
    struct stat st;
    if (end >= 0 && ::fstat(logFile_.get(), &st) == 0) {
      if (const auto keep = keptLengthAfterTornWrite(end, st.st_size, written)) {
        if (::ftruncate(logFile_.get(), *keep) != 0) {
          // Nothing more to do: the next line starts after the torn one.
        }
      }
    }
  }
}

std::optional<off_t> keptLengthAfterTornWrite(off_t endOfWrite, off_t fileSize, ssize_t written) {
  // Another writer may have appended since: then the end is theirs, and stays.
  if (fileSize != endOfWrite || written <= 0 || written > endOfWrite) return std::nullopt;
  return endOfWrite - written;
}

#include "log_tail.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr size_t kBlock = 64 * 1024;
// No line of the meter's comes near this; a longer one is nobody's entry.
constexpr size_t kLongestLine = 64 * 1024;

std::expected<void, LogProblem> readPlain(TailLog& log, int64_t from, bool newest, const LineHandler& line) {
  LineCutter splitter(line);
  std::string buffer(kBlock, '\0');
  int64_t at = from;
  if (from > 0) {
    // Start at the first whole line: step back one byte to see whether `from` begins one.
    at = from - 1;
    splitter.skipToNextLine();
  }
  while (at < log.size) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(kBlock), log.size - at));
    const auto n = log.file.readAt(at, std::span<char>(buffer.data(), want));
    if (!n) return std::unexpected(LogProblem{log.path, n.error().text()});
    if (*n == 0) break;  // shortened meanwhile
    at += static_cast<int64_t>(*n);
    splitter.feed(buffer.data(), *n);
  }
  splitter.end(!newest);
  return {};
}

}  // namespace

LineCutter::LineCutter(const LineHandler& line) : line_(line) {}

void LineCutter::feed(const char* data, size_t size) {
  const char* end = data + size;
  if (skipping_) {
    const auto* newline = static_cast<const char*>(std::memchr(data, '\n', size));
    if (newline == nullptr) return;
    skipping_ = false;
    data = newline + 1;
  }
  while (data < end) {
    const auto* newline = static_cast<const char*>(std::memchr(data, '\n', static_cast<size_t>(end - data)));
    const char* stop = newline != nullptr ? newline : end;
    if (!overlong_) {
      if (carry_.size() + static_cast<size_t>(stop - data) > kLongestLine) {
        overlong_ = true;
        carry_.clear();
      } else {
        carry_.append(data, stop);
      }
    }
    if (newline == nullptr) return;
    // An overlong line is handed over as a foreign line, never matched.
    line_(overlong_ ? std::string_view("\0", 1) : std::string_view(carry_));
    carry_.clear();
    overlong_ = false;
    data = newline + 1;
  }
}

void LineCutter::end(bool handOver) {
  if (handOver && (overlong_ || !carry_.empty())) line_(overlong_ ? std::string_view("\0", 1) : std::string_view(carry_));
  drop();
}

void LineCutter::drop() {
  carry_.clear();
  overlong_ = false;
  skipping_ = false;
}

namespace {

// One log opened, its size, time and kind read; none when `mayBeMissing` and it is not there.
std::expected<std::optional<TailLog>, LogProblem> openTailLog(const std::string& path, bool mayBeMissing) {
  auto opened = File::openForReading(path);
  if (!opened) {
    if (mayBeMissing && opened.error().notFound()) return std::nullopt;
    return std::unexpected(LogProblem{path, opened.error().text()});
  }
  TailLog log{.path = path, .file = std::move(*opened)};
  const auto size = log.file.size();
  const auto modified = log.file.modifiedNanos();
  if (!size || !modified) return std::unexpected(LogProblem{path, (size ? modified.error() : size.error()).text()});
  log.size = *size;
  log.modifiedNanos = *modified;
  char magic[2] = {};
  const auto n = log.file.readAt(0, std::span<char>(magic, 2));
  if (!n) return std::unexpected(LogProblem{path, n.error().text()});
  log.compressed = *n == 2 && static_cast<unsigned char>(magic[0]) == 0x1F && static_cast<unsigned char>(magic[1]) == 0x8B;
  return log;
}

}  // namespace

std::expected<std::vector<TailLog>, LogProblem> openTailLogs(const std::vector<std::string>& paths) {
  std::vector<TailLog> logs;
  for (const std::string& path : paths) {
    auto log = openTailLog(path, false);
    if (!log) return std::unexpected(log.error());
    logs.push_back(std::move(**log));
  }
  return logs;
}

std::expected<std::vector<TailLog>, LogProblem> openRotatedLogs(const std::string& path) {
  auto logs = openTailLogs({path});
  if (!logs) return logs;
  // More pieces than any rotation keeps: a bound, not a setting.
  constexpr int kMostPieces = 10'000;
  for (int n = 1; n <= kMostPieces; ++n) {
    const std::string plain = path + "." + std::to_string(n);
    auto piece = openTailLog(plain, true);
    if (piece && !*piece) piece = openTailLog(plain + ".gz", true);
    if (!piece) return std::unexpected(piece.error());
    if (!*piece) break;
    logs->push_back(std::move(**piece));
  }
  return logs;
}

std::expected<bool, LogProblem> readTail(std::vector<TailLog>& logs, int64_t budget, const LineHandler& line) {
  // How far back each log is read: its start, or an offset in the oldest one reached.
  size_t oldest = 0;
  int64_t from = 0;
  bool all = true;
  for (size_t i = 0; i < logs.size(); ++i) {
    oldest = i;
    from = 0;
    if (!logs[i].compressed && logs[i].size > budget) {
      from = logs[i].size - budget;
      all = false;
      break;
    }
    budget -= logs[i].size;
    if (budget <= 0 && i + 1 < logs.size()) {
      all = false;
      break;
    }
  }
  for (size_t i = oldest + 1; i-- > 0;) {
    TailLog& log = logs[i];
    if (log.compressed) {
      // A compressed log is read whole, from a handle of its own.
      auto again = File::openForReading(log.path);
      if (!again) return std::unexpected(LogProblem{log.path, again.error().text()});
      if (auto problem = readLines(again->native(), line)) return std::unexpected(LogProblem{log.path, *problem});
      continue;
    }
    auto done = readPlain(log, i == oldest ? from : 0, i == 0, line);
    if (!done) return std::unexpected(done.error());
  }
  return all;
}

std::expected<std::optional<FoundLine>, LogProblem> findLastLine(std::vector<TailLog>& logs, int64_t reach,
                                                                 const std::function<bool(std::string_view)>& wanted) {
  std::string buffer;
  int64_t newer = 0;  // the bytes of the logs newer than the one searched
  for (size_t i = 0; i < logs.size() && newer < reach; ++i) {
    TailLog& log = logs[i];
    if (log.compressed) return std::nullopt;
    // `carry`: the end of a line whose start lies before what has been read.
    std::string carry;
    bool overlong = false;
    // The newest log's last line counts once its line feed is written.
    bool unfinished = i == 0;
    int64_t pos = log.size;
    const int64_t stop = std::max<int64_t>(0, log.size - (reach - newer));
    while (pos > stop) {
      const int64_t start = std::max<int64_t>(stop, pos - static_cast<int64_t>(kBlock));
      buffer.assign(static_cast<size_t>(pos - start), '\0');
      const auto n = log.file.readAt(start, std::span<char>(buffer.data(), buffer.size()));
      if (!n) return std::unexpected(LogProblem{log.path, n.error().text()});
      if (*n != buffer.size()) return std::nullopt;  // shortened meanwhile: read forward instead
      size_t lineEnd = buffer.size();
      for (size_t j = buffer.size(); j-- > 0;) {
        if (buffer[j] != '\n') continue;
        std::string_view line(buffer.data() + j + 1, lineEnd - j - 1);
        std::string whole;
        if (lineEnd == buffer.size() && !carry.empty()) {
          whole.assign(line);
          whole += carry;
          line = whole;
        }
        const bool skip = unfinished || (lineEnd == buffer.size() && overlong);
        unfinished = false;
        if (!skip && wanted(line)) return FoundLine{std::string(line), newer + log.size - (start + static_cast<int64_t>(j) + 1)};
        if (lineEnd == buffer.size()) {
          carry.clear();
          overlong = false;
        }
        lineEnd = j;
      }
      // What precedes the first line feed read belongs to a line begun earlier.
      if (overlong || lineEnd + carry.size() > kLongestLine) {
        carry.clear();
        overlong = true;
      } else {
        carry.insert(0, buffer, 0, lineEnd);
      }
      pos = start;
    }
    // The log's first line, when the search reached it.
    if (pos == 0 && !overlong && !unfinished && wanted(carry)) return FoundLine{carry, newer + log.size};
    newer += log.size;
  }
  return std::nullopt;
}

// The check on any log end, read from any first stretch: it ends, and what it
// writes is one plugin line whose performance data start at its only '|'.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "check.h"
#include "window.h"
#include "files.h"
#include "zone_database.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t window = 1 + data[0] % 8;
  const int64_t budget = 1 + int64_t{data[1]} * 7;
  static const std::string path = [] {
    char name[] = "/tmp/ntpmeter-check-fuzz-XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd < 0) std::abort();
    ::close(fd);
    return std::string(name);
  }();
  {
    auto out = File::openForWriting(path);
    if (!out || !out->writeAll(std::string_view(reinterpret_cast<const char*>(data) + 2, size - 2))) std::abort();
  }
  auto logs = openTailLogs({path});
  if (!logs) std::abort();
  ZoneTimes zone(utcZone());
  const auto w = readWindow(*logs, zone, window, std::nullopt, budget);
  if (!w) return 0;
  if (w->entries.empty() || w->entries.size() > window) std::abort();
  CheckThresholds t;
  t.warning = *parseRange("@~:0.001", RangeUnit::Seconds);
  t.criticalStratum = *parseRange("1:15", RangeUnit::Count);
  const CheckVerdict v = judge(*w, t, 1'800'000'000'000'000'000, Language::Chinese);
  const size_t bar = v.line.find('|');
  if (v.line.find('\n') != v.line.size() - 1 || bar == std::string::npos || v.line.find('|', bar + 1) != std::string::npos) {
    std::abort();
  }
  return 0;
}

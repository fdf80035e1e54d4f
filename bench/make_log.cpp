// Writes a meter log of N reports for the reader's benchmark, with the
// meter's own catalogue and formatting: interval 10 s from 2026-01-01 in
// Asia/Shanghai, a read error every thousand measurements, the language
// changing every 100,000 reports (a restart, with its start line).
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <string>

#include "catalogue.h"
#include "duration.h"
#include "unique_fd.h"
#include "zone.h"

int main(int argc, char** argv) {
  const long count = argc > 1 ? std::atol(argv[1]) : 1'000'000;
  const cctz::time_zone zone = *loadDisplayZone("Asia/Shanghai");
  const std::string server = "127.0.0.1:123";
  std::mt19937_64 random(20261216);
  std::string out;
  out.reserve(1 << 22);
  Instant t1{1767196800, 123'456'789};  // 2026-01-01 00:00:00 +08:00 and a bit
  for (long i = 0; i < count; ++i) {
    const i18nDict& d = (i / 100'000) % 2 == 0 ? kZhCN : kEnUS;
    if (i % 100'000 == 0) out += fillFormat(d.StartMsg, {server, 10});
    if (i % 1000 == 999) {
      out += fillFormat(d.ErrRead, {"read udp 127.0.0.1:40000->127.0.0.1:123: i/o timeout"}) + "\n";
      t1.unixSeconds += 10;
    }
    const int64_t delay = 30'000 + static_cast<int64_t>(random() % 170'000);
    const int64_t offset = static_cast<int64_t>(random() % 100'000) - 50'000 + i / 100;
    const Instant t4{t1.unixSeconds, t1.nanoseconds + static_cast<uint32_t>(delay)};
    const Instant header{t1.unixSeconds, 0};
    for (const std::string& line :
         {fillFormat(d.ReportHeader, {formatDateTime(header, zone)}), fillFormat(d.ServerInfo, {server, 2}),
          fillFormat(d.Flags, {0, 4, 4}), fillFormat(d.T1, {formatClockTime(t1, zone)}),
          fillFormat(d.T2, {formatClockTime(t1, zone)}), fillFormat(d.T3, {formatClockTime(t4, zone)}),
          fillFormat(d.T4, {formatClockTime(t4, zone)}), std::string(d.Result),
          fillFormat(d.Delay, {durationText(Duration(delay))}), fillFormat(d.Offset, {durationText(Duration(offset))}),
          std::string(d.Finish)}) {
      out += line;
      out += '\n';
    }
    t1.unixSeconds += 10;
    if (out.size() > (1 << 22) - 4096) {
      if (!writeAll(STDOUT_FILENO, out)) return 1;
      out.clear();
    }
  }
  return writeAll(STDOUT_FILENO, out) ? 0 : 1;
}

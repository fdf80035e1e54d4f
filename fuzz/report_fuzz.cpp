// Any 0 to 64 received bytes and any four instants: eleven lines, valid
// UTF-8, no carriage return, nine fraction digits in every T line, and the
// same bytes in both sinks of the report log.
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "measurement.h"
#include "zone.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

bool validUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    const size_t extra = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : 4;
    if (extra == 4 || (extra > 0 && i + extra >= s.size())) return false;
    for (size_t k = 1; k <= extra; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
    }
    i += extra + 1;
  }
  return true;
}

std::string readAll(int fd) {
  std::string out(static_cast<size_t>(::lseek(fd, 0, SEEK_END)), '\0');
  check(::pread(fd, out.data(), out.size(), 0) == static_cast<ssize_t>(out.size()));
  return out;
}

Instant anyInstant(FuzzedDataProvider& in) {
  return Instant{in.ConsumeIntegral<int64_t>(), in.ConsumeIntegralInRange<uint32_t>(0, 999'999'999)};
}

const cctz::time_zone& anyZone(FuzzedDataProvider& in) {
  static const cctz::time_zone zones[] = {cctz::utc_time_zone(), *loadDisplayZone("Asia/Shanghai"),
                                          *loadDisplayZone("America/St_Johns")};
  return zones[in.ConsumeIntegralInRange<size_t>(0, 2)];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const i18nDict dict = in.ConsumeBool() ? kZhCN : kEnUS;
  const cctz::time_zone& zone = anyZone(in);
  const LocalReading t1{anyInstant(in), in.ConsumeIntegral<int64_t>()};
  const LocalReading t4{anyInstant(in), in.ConsumeIntegral<int64_t>()};
  const Instant reportTime = anyInstant(in);
  // What arrived; the buffer holds the first 48 bytes, zero beyond them.
  const std::string arrived = in.ConsumeBytesAsString(std::min<size_t>(64, in.remaining_bytes()));
  NtpBytes reply{};
  std::copy_n(arrived.begin(), std::min(arrived.size(), reply.size()), reply.begin());

  const auto lines = reportLines(dict, zone, "fuzz.example:123", reply, t1, t4, reportTime);
  const int console = ::memfd_create("console", MFD_CLOEXEC);
  const int file = ::memfd_create("log", MFD_CLOEXEC);
  {
    ReportLog log(Console(console), File(::dup(file)));
    for (const std::string& line : lines) log.log(line);
  }
  const std::string written = readAll(console);
  check(written == readAll(file));
  ::close(console);
  ::close(file);

  check(std::count(written.begin(), written.end(), '\n') == 11);
  check(written.find('\r') == std::string::npos);
  check(validUtf8(written));
  for (size_t i = 3; i <= 6; ++i) {
    const std::string& t = lines[i];
    check(t.size() > 10 && t[t.size() - 10] == '.');
    check(std::all_of(t.end() - 9, t.end(), [](char c) { return c >= '0' && c <= '9'; }));
  }
  return 0;
}

// Any 64-bit count of nanoseconds: its text reads back to the same count.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "duration.h"

namespace {

// Reads "1h2m3.5s", "-12.5ms", "7µs", "0s" back, exactly, or aborts.
int64_t parseDuration(std::string_view s) {
  bool negative = false;
  if (!s.empty() && s.front() == '-') {
    negative = true;
    s.remove_prefix(1);
  }
  if (s.empty()) std::abort();
  Int128 total = 0;
  while (!s.empty()) {
    Int128 whole = 0, fraction = 0, scale = 1;
    size_t i = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') whole = whole * 10 + (s[i++] - '0');
    if (i == 0) std::abort();
    if (i < s.size() && s[i] == '.') {
      for (++i; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        fraction = fraction * 10 + (s[i] - '0');
        scale *= 10;
      }
    }
    s.remove_prefix(i);
    Int128 unit = 0;
    for (const auto& [name, ns] : {std::pair<std::string_view, Int128>{"ns", 1},
                                   {"\xC2\xB5s", 1000},
                                   {"ms", 1'000'000},
                                   {"h", 3'600'000'000'000},
                                   {"m", 60'000'000'000},
                                   {"s", 1'000'000'000}}) {
      if (s.starts_with(name)) {
        unit = ns;
        s.remove_prefix(name.size());
        break;
      }
    }
    if (unit == 0 || (unit * fraction) % scale != 0) std::abort();
    total += whole * unit + unit * fraction / scale;
  }
  return static_cast<int64_t>(negative ? -total : total);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size != sizeof(int64_t)) return -1;
  int64_t count;
  std::memcpy(&count, data, sizeof count);
  const std::string text = durationText(Duration(count));
  if (parseDuration(text) != count) std::abort();
  // The log reader's own parser must agree.
  if (parseDurationText(text) != Duration(count)) std::abort();
  return 0;
}

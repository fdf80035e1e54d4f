#include "zone.h"

namespace {

bool refusedName(const std::string& name) {
  return name.find("..") != std::string::npos || name.front() == '/' || name.front() == '\\' ||
         name.starts_with("file:") || name.find('\0') != std::string::npos;
}

cctz::time_point<cctz::seconds> toTimePoint(Instant instant) {
  return cctz::time_point<cctz::seconds>(cctz::seconds(instant.unixSeconds));
}

}  // namespace

std::expected<cctz::time_zone, std::string> loadDisplayZone(const std::string& name) {
  if (name.empty() || name == "UTC") return cctz::utc_time_zone();
  if (name == "Local") return cctz::local_time_zone();
  if (refusedName(name)) return std::unexpected("invalid time zone name \"" + name + "\"");
  cctz::time_zone zone;
  try {
    if (cctz::load_time_zone(name, &zone)) return zone;
  } catch (const std::exception& e) {
    return std::unexpected("loading time zone \"" + name + "\": " + e.what());
  }
  return std::unexpected("unknown time zone \"" + name + "\"");
}

std::string formatDateTime(Instant instant, const cctz::time_zone& zone) {
  return cctz::format("%Y-%m-%d %H:%M:%S", toTimePoint(instant), zone);
}

std::string formatClockTime(Instant instant, const cctz::time_zone& zone) {
  std::string text = cctz::format("%H:%M:%S.", toTimePoint(instant), zone);
  char digits[9];
  uint32_t n = instant.nanoseconds;
  for (int i = 8; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + n % 10);
    n /= 10;
  }
  text.append(digits, sizeof digits);
  return text;
}

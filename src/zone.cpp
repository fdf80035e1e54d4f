#include "zone.h"

#include <cctz/civil_time.h>

namespace {

bool refusedName(const std::string& name) {
  return name.find("..") != std::string::npos || name.front() == '/' || name.front() == '\\' ||
         name.starts_with("file:") || name.find('\0') != std::string::npos;
}

void appendTwoDigits(std::string& out, int value) {
  out += static_cast<char>('0' + value / 10);
  out += static_cast<char>('0' + value % 10);
}

// The wall time in `zone`; the year has as many digits as it needs.
cctz::civil_second civilTime(Instant instant, const DisplayZone& zone) {
  const int64_t local = instant.unixSeconds + utcOffsetAt(zone, instant.unixSeconds);
  return cctz::civil_second(1970, 1, 1, 0, 0, 0) + local;
}

void appendClock(std::string& out, const cctz::civil_second& t) {
  appendTwoDigits(out, t.hour());
  out += ':';
  appendTwoDigits(out, t.minute());
  out += ':';
  appendTwoDigits(out, t.second());
}

}  // namespace

std::expected<DisplayZone, std::string> loadDisplayZone(const std::string& name) {
  if (name.empty() || name == "UTC") return utcZone();
  if (name == "Local") return localZone();
  if (refusedName(name)) return std::unexpected("invalid time zone name \"" + name + "\"");
  return loadNamedZone(name);
}

std::string formatDateTime(Instant instant, const DisplayZone& zone) {
  const cctz::civil_second t = civilTime(instant, zone);
  std::string text = std::to_string(t.year());
  text += '-';
  appendTwoDigits(text, t.month());
  text += '-';
  appendTwoDigits(text, t.day());
  text += ' ';
  appendClock(text, t);
  return text;
}

std::string formatClockTime(Instant instant, const DisplayZone& zone) {
  std::string text;
  appendClock(text, civilTime(instant, zone));
  text += '.';
  char digits[9];
  uint32_t n = instant.nanoseconds;
  for (int i = 8; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + n % 10);
    n /= 10;
  }
  text.append(digits, sizeof digits);
  return text;
}

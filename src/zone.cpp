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

// "." and all nine digits.
void appendNanoseconds(std::string& out, uint32_t n) {
  out += '.';
  char digits[9];
  for (int i = 8; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + n % 10);
    n /= 10;
  }
  out.append(digits, sizeof digits);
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
  appendNanoseconds(text, instant.nanoseconds);
  return text;
}

std::string formatInZone(std::string_view format, Instant instant, const DisplayZone& zone) {
  const cctz::civil_second t = civilTime(instant, zone);
  std::string text;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%' || i + 1 == format.size()) {
      text += format[i];
      continue;
    }
    const char field = format[++i];
    switch (field) {
      case 'Y': text += std::to_string(t.year()); break;
      case 'm': appendTwoDigits(text, t.month()); break;
      case 'd': appendTwoDigits(text, t.day()); break;
      case 'H': appendTwoDigits(text, t.hour()); break;
      case 'M': appendTwoDigits(text, t.minute()); break;
      case 'S': appendTwoDigits(text, t.second()); break;
      case 'E':
        if (format.substr(i, 3) == "E9S") {
          appendTwoDigits(text, t.second());
          appendNanoseconds(text, instant.nanoseconds);
          i += 2;
        } else {
          text += "%E";
        }
        break;
      case '%': text += '%'; break;
      default: text += '%'; text += field;
    }
  }
  return text;
}

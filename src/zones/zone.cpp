#include "zone.h"

#include <cstdint>

namespace {

bool refusedName(const std::string& name) {
  return name.find("..") != std::string::npos || name.front() == '/' || name.front() == '\\' ||
         name.starts_with("file:") || name.find('\0') != std::string::npos;
}

void appendTwoDigits(std::string& out, int value) {
  out += static_cast<char>('0' + value / 10);
  out += static_cast<char>('0' + value % 10);
}

struct WallTime {
  int64_t year;
  int month, day, hour, minute, second;
};

// The wall time in `zone`, in constant time (the calendar library walks the
// years, which a CSV row of four times pays for): the days are counted in
// 400-year eras beginning on 1 March, so that a leap day ends its year.
WallTime civilTime(Instant instant, const DisplayZone& zone) {
  int64_t local;
  // At the ends of int64 the wall time stops there rather than wrap.
  if (__builtin_add_overflow(instant.unixSeconds, utcOffsetAt(zone, instant.unixSeconds), &local)) {
    local = instant.unixSeconds < 0 ? INT64_MIN : INT64_MAX;
  }
  // Divided before anything is multiplied: near the ends of int64 a product overflows.
  const int64_t days = local / 86400 - (local % 86400 < 0);
  const int64_t inDay = local % 86400 + (local % 86400 < 0 ? 86400 : 0);
  const int64_t shifted = days + 719468;  // days from 0000-03-01
  const int64_t era = (shifted >= 0 ? shifted : shifted - 146096) / 146097;
  const int64_t dayOfEra = shifted - era * 146097;
  const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t monthFromMarch = (5 * dayOfYear + 2) / 153;
  const int month = static_cast<int>(monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9);
  return WallTime{yearOfEra + era * 400 + (month <= 2), month,
                  static_cast<int>(dayOfYear - (153 * monthFromMarch + 2) / 5 + 1), static_cast<int>(inDay / 3600),
                  static_cast<int>(inDay / 60 % 60), static_cast<int>(inDay % 60)};
}

void appendClock(std::string& out, const WallTime& t) {
  appendTwoDigits(out, t.hour);
  out += ':';
  appendTwoDigits(out, t.minute);
  out += ':';
  appendTwoDigits(out, t.second);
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
  const WallTime t = civilTime(instant, zone);
  std::string text = std::to_string(t.year);
  text += '-';
  appendTwoDigits(text, t.month);
  text += '-';
  appendTwoDigits(text, t.day);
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
  const WallTime t = civilTime(instant, zone);
  std::string text;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%' || i + 1 == format.size()) {
      text += format[i];
      continue;
    }
    const char field = format[++i];
    switch (field) {
      case 'Y': text += std::to_string(t.year); break;
      case 'm': appendTwoDigits(text, t.month); break;
      case 'd': appendTwoDigits(text, t.day); break;
      case 'H': appendTwoDigits(text, t.hour); break;
      case 'M': appendTwoDigits(text, t.minute); break;
      case 'S': appendTwoDigits(text, t.second); break;
      case 'E':
        if (format.substr(i, 3) == "E9S") {
          appendTwoDigits(text, t.second);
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

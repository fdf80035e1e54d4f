#include "duration.h"

namespace {

// Writes the low `precision` decimal digits of v before `end`, dropping
// trailing zeros (and the point when none remain); returns the new start and
// v with those digits removed.
char* putFraction(char* end, uint64_t& v, int precision) {
  bool print = false;
  for (int i = 0; i < precision; ++i) {
    const auto digit = static_cast<char>(v % 10);
    print = print || digit != 0;
    if (print) *--end = static_cast<char>('0' + digit);
    v /= 10;
  }
  if (print) *--end = '.';
  return end;
}

char* putInteger(char* end, uint64_t v) {
  do {
    *--end = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  return end;
}

}  // namespace

std::string durationText(Duration d) {
  const int64_t count = d.count();
  if (count == 0) return "0s";
  const bool negative = count < 0;
  // Unsigned negation keeps the smallest duration representable.
  uint64_t u = negative ? 0 - static_cast<uint64_t>(count) : static_cast<uint64_t>(count);

  char buffer[40];
  char* const end = buffer + sizeof buffer;
  char* p = end;
  *--p = 's';
  if (u < 1'000'000'000) {
    int precision = 0;
    if (u < 1'000) {
      *--p = 'n';
    } else if (u < 1'000'000) {
      precision = 3;
      *--p = '\xB5';  // U+00B5 MICRO SIGN in UTF-8
      *--p = '\xC2';
    } else {
      precision = 6;
      *--p = 'm';
    }
    p = putFraction(p, u, precision);
    p = putInteger(p, u);
  } else {
    p = putFraction(p, u, 9);
    p = putInteger(p, u % 60);
    u /= 60;
    if (u > 0) {
      *--p = 'm';
      p = putInteger(p, u % 60);
      u /= 60;
      if (u > 0) {
        *--p = 'h';
        p = putInteger(p, u);
      }
    }
  }
  if (negative) *--p = '-';
  return std::string(p, end);
}

namespace {

// Digits at the front of `s`, at most `maxDigits` of them; consumed.
bool takeDigits(std::string_view& s, Int128& value, size_t maxDigits = 20) {
  size_t n = 0;
  value = 0;
  while (n < s.size() && n < maxDigits && s[n] >= '0' && s[n] <= '9') value = value * 10 + (s[n++] - '0');
  if (n == 0 || (n < s.size() && s[n] >= '0' && s[n] <= '9')) return false;
  s.remove_prefix(n);
  return true;
}

// An optional ".ddd" of 1 to `precision` digits, as a count of 10^-precision.
bool takeFraction(std::string_view& s, int precision, Int128& scaled) {
  scaled = 0;
  int digits = 0;
  if (!s.empty() && s[0] == '.') {
    s.remove_prefix(1);
    while (!s.empty() && s[0] >= '0' && s[0] <= '9') {
      if (++digits > precision) return false;
      scaled = scaled * 10 + (s[0] - '0');
      s.remove_prefix(1);
    }
    if (digits == 0) return false;
  }
  for (; digits < precision; ++digits) scaled *= 10;
  return true;
}

}  // namespace

std::optional<Duration> parseDurationText(std::string_view s) {
  const bool negative = s.starts_with('-');
  if (negative) s.remove_prefix(1);
  Int128 magnitude = 0;
  Int128 whole = 0, fraction = 0;
  if (s.ends_with("ns")) {
    s.remove_suffix(2);
    if (!takeDigits(s, whole) || !s.empty()) return std::nullopt;
    magnitude = whole;
  } else if (s.ends_with("\xC2\xB5s") || s.ends_with("ms")) {
    const bool micro = s.ends_with("\xC2\xB5s");
    s.remove_suffix(micro ? 3 : 2);
    if (!takeDigits(s, whole) || !takeFraction(s, micro ? 3 : 6, fraction) || !s.empty()) return std::nullopt;
    magnitude = whole * (micro ? 1'000 : 1'000'000) + fraction;
  } else if (s.ends_with('s')) {
    s.remove_suffix(1);
    Int128 value = 0;
    if (!takeDigits(s, value)) return std::nullopt;
    Int128 seconds = 0;
    if (!s.empty() && s[0] == 'h') {
      s.remove_prefix(1);
      seconds = value * 3600;
      if (!takeDigits(s, value)) return std::nullopt;
    }
    if (!s.empty() && s[0] == 'm') {
      s.remove_prefix(1);
      seconds += value * 60;
      if (!takeDigits(s, value)) return std::nullopt;
    }
    if (!takeFraction(s, 9, fraction) || !s.empty()) return std::nullopt;
    magnitude = (seconds + value) * 1'000'000'000 + fraction;
  } else {
    return std::nullopt;
  }
  const Int128 count = negative ? -magnitude : magnitude;
  if (count > static_cast<Int128>(kMaxDuration.count()) || count < static_cast<Int128>(kMinDuration.count())) {
    return std::nullopt;
  }
  return Duration(static_cast<int64_t>(count));
}

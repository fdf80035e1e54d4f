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

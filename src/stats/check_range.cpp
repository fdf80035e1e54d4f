#include "check_range.h"

namespace {

constexpr Int128 kBillion = 1'000'000'000;
// Far beyond any offset, delay or stratum, and far from overflow.
constexpr Int128 kLimit = static_cast<Int128>(kBillion) * kBillion * kBillion;

std::optional<Int128> plainDecimal(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  Int128 whole = 0, fraction = 0;
  int wholeDigits = 0, fractionDigits = 0;
  while (!s.empty() && s[0] >= '0' && s[0] <= '9') {
    whole = whole * 10 + (s[0] - '0');
    if (whole > kLimit) return std::nullopt;
    s.remove_prefix(1);
    ++wholeDigits;
  }
  if (!s.empty() && s[0] == '.') {
    s.remove_prefix(1);
    while (!s.empty() && s[0] >= '0' && s[0] <= '9') {
      if (++fractionDigits > 9) return std::nullopt;
      fraction = fraction * 10 + (s[0] - '0');
      s.remove_prefix(1);
    }
    if (fractionDigits == 0) return std::nullopt;
  }
  if (!s.empty() || wholeDigits + fractionDigits == 0) return std::nullopt;
  for (int i = fractionDigits; i < 9; ++i) fraction *= 10;
  const Int128 value = whole * kBillion + fraction;
  return negative ? -value : value;
}

}  // namespace

std::optional<Int128> parseThresholdNumber(std::string_view text, RangeUnit unit) {
  if (auto plain = plainDecimal(text)) return plain;
  if (unit == RangeUnit::Count || text.empty()) return std::nullopt;
  // The meter writes "15m0s" and "2h0m0s"; people write "15m" and "2h",
  // and "us" where µ is hard to type.
  std::string duration(text);
  if (duration.ends_with("us") && !duration.ends_with("ns")) duration.replace(duration.size() - 2, 1, "\xC2\xB5");
  if (duration.ends_with('m') || duration.ends_with('h')) duration += "0s";
  const auto parsed = parseDurationText(duration);
  if (!parsed) return std::nullopt;
  return parsed->count();
}

bool Range::alerts(Int128 value) const {
  const bool within = (!start || value >= *start) && (!end || value <= *end);
  return alertInside ? within : !within;
}

std::string Range::text() const {
  std::string out = alertInside ? "@" : "";
  if (!startWritten) return out + decimalText(end.value_or(0));
  out += start ? decimalText(*start) : "~";
  out += ':';
  if (end) out += decimalText(*end);
  return out;
}

std::expected<Range, std::string> parseRange(std::string_view text, RangeUnit unit) {
  const std::string whole(text);
  auto bad = [&](std::string_view why) {
    return std::unexpected("not a range: '" + whole + "' (" + std::string(why) + ")");
  };
  Range r;
  if (text.starts_with('@')) {
    r.alertInside = true;
    text.remove_prefix(1);
  }
  const char* number = unit == RangeUnit::Seconds ? "a number of seconds or a duration" : "a number";
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) {
    r.start = 0;
    r.end = parseThresholdNumber(text, unit);
    if (!r.end) return bad(number);
  } else {
    r.startWritten = true;
    const std::string_view low = text.substr(0, colon), high = text.substr(colon + 1);
    if (low != "~") {
      r.start = parseThresholdNumber(low, unit);
      if (!r.start) return bad(number);
    }
    if (!high.empty()) {
      r.end = parseThresholdNumber(high, unit);
      if (!r.end) return bad(number);
    }
  }
  if (r.start && r.end && *r.start > *r.end) return bad("its start is above its end");
  return r;
}

std::string decimalText(Int128 billionths) {
  const bool negative = billionths < 0;
  Int128 magnitude = negative ? -billionths : billionths;
  std::string digits;
  Int128 whole = magnitude / kBillion;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(whole % 10)));
    whole /= 10;
  } while (whole > 0);
  int64_t fraction = static_cast<int64_t>(magnitude % kBillion);
  if (fraction != 0) {
    std::string tail(9, '0');
    for (int i = 8; i >= 0; --i, fraction /= 10) tail[static_cast<size_t>(i)] = static_cast<char>('0' + fraction % 10);
    while (tail.back() == '0') tail.pop_back();
    digits += '.' + tail;
  }
  return negative ? "-" + digits : digits;
}

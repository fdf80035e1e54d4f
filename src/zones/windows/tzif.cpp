#include "tzif.h"

#include <cctz/civil_time.h>

#include <algorithm>

namespace {

constexpr int64_t kDay = 86400;

// The calendar is the zone library's header-only civil time, which needs
// none of its zone code.
const cctz::civil_day kEpochDay(1970, 1, 1);

bool isLeap(int64_t y) { return cctz::civil_day(y, 2, 29).month() == 2; }

int64_t daysFromCivil(int64_t y, int m, int d) { return cctz::civil_day(y, m, d) - kEpochDay; }

int64_t yearOf(int64_t unixSeconds) { return (cctz::civil_second(kEpochDay) + unixSeconds).year(); }

// Days since the epoch of a rule's date in `year`.
int64_t dayOf(const PosixZoneRule::Date& d, int64_t year) {
  const int64_t jan1 = daysFromCivil(year, 1, 1);
  switch (d.kind) {
    case PosixZoneRule::Date::Kind::Julian1:
      return jan1 + d.day - 1 + (isLeap(year) && d.day >= 60 ? 1 : 0);
    case PosixZoneRule::Date::Kind::Julian0:
      return jan1 + d.day;
    case PosixZoneRule::Date::Kind::MonthWeekDay: {
      const cctz::civil_day first(year, d.month, 1);
      // POSIX counts weekdays from Sunday, the zone library from Monday.
      const int firstWeekday = (static_cast<int>(cctz::get_weekday(first)) + 1) % 7;
      const int64_t daysInMonth = cctz::civil_day(cctz::civil_month(first) + 1) - first;
      int64_t day = 1 + (d.weekday - firstWeekday + 7) % 7 + (d.week - 1) * 7;
      while (day > daysInMonth) day -= 7;
      return (first - kEpochDay) + day - 1;
    }
  }
  return jan1;
}

// The reader of a TZ string, left to right.
class Cursor {
 public:
  explicit Cursor(std::string_view s) : s_(s) {}
  bool done() const { return s_.empty(); }
  char peek() const { return s_.empty() ? '\0' : s_[0]; }
  bool take(char c) {
    if (peek() != c) return false;
    s_.remove_prefix(1);
    return true;
  }
  bool name() {
    if (take('<')) {
      const size_t end = s_.find('>');
      if (end == std::string_view::npos || end < 3) return false;
      s_.remove_prefix(end + 1);
      return true;
    }
    size_t n = 0;
    while (n < s_.size() && ((s_[n] >= 'A' && s_[n] <= 'Z') || (s_[n] >= 'a' && s_[n] <= 'z'))) ++n;
    if (n < 3) return false;
    s_.remove_prefix(n);
    return true;
  }
  bool number(int64_t& v, int64_t max) {
    size_t n = 0;
    v = 0;
    while (n < s_.size() && s_[n] >= '0' && s_[n] <= '9' && n < 4) v = v * 10 + (s_[n++] - '0');
    if (n == 0 || v > max) return false;
    s_.remove_prefix(n);
    return true;
  }
  // [+-]hh[:mm[:ss]], in seconds.
  bool time(int64_t& seconds, int64_t maxHours) {
    const int64_t sign = take('-') ? -1 : (take('+'), 1);
    int64_t h = 0, m = 0, s = 0;
    if (!number(h, maxHours)) return false;
    if (take(':') && !number(m, 59)) return false;
    if (peek() != ':' || (take(':') && number(s, 59))) {
      seconds = sign * (h * 3600 + m * 60 + s);
      return true;
    }
    return false;
  }
  bool date(PosixZoneRule::Date& d) {
    int64_t a = 0, b = 0, c = 0;
    if (take('M')) {
      if (!number(a, 12) || a < 1 || !take('.') || !number(b, 5) || b < 1 || !take('.') || !number(c, 6)) return false;
      d.kind = PosixZoneRule::Date::Kind::MonthWeekDay;
      d.month = static_cast<int>(a), d.week = static_cast<int>(b), d.weekday = static_cast<int>(c);
    } else if (take('J')) {
      if (!number(a, 365) || a < 1) return false;
      d.kind = PosixZoneRule::Date::Kind::Julian1;
      d.day = static_cast<int>(a);
    } else {
      if (!number(a, 365)) return false;
      d.kind = PosixZoneRule::Date::Kind::Julian0;
      d.day = static_cast<int>(a);
    }
    d.time = 7200;
    if (take('/')) return time(d.time, 167);
    return true;
  }

 private:
  std::string_view s_;
};

}  // namespace

std::optional<PosixZoneRule> parsePosixZoneRule(std::string_view text) {
  Cursor c(text);
  PosixZoneRule r;
  int64_t west = 0;
  if (!c.name() || !c.time(west, 24)) return std::nullopt;
  r.stdOffset = -west;
  if (c.done()) return r;
  if (!c.name()) return std::nullopt;
  r.dstOffset = r.stdOffset + 3600;
  if (c.peek() != ',' && !c.done()) {
    if (!c.time(west, 24)) return std::nullopt;
    r.dstOffset = -west;
  }
  // Zone files always give the rule; without one there is nothing sound to use.
  if (!c.take(',') || !c.date(r.start) || !c.take(',') || !c.date(r.end) || !c.done()) return std::nullopt;
  return r;
}

std::vector<std::pair<int64_t, int64_t>> PosixZoneRule::transitionsOf(int64_t year) const {
  if (!dstOffset) return {};
  const int64_t begins = dayOf(start, year) * kDay + start.time - stdOffset;
  const int64_t ends = dayOf(end, year) * kDay + end.time - *dstOffset;
  std::vector<std::pair<int64_t, int64_t>> t{{begins, *dstOffset}, {ends, stdOffset}};
  std::sort(t.begin(), t.end());
  return t;
}

int64_t PosixZoneRule::offsetAt(int64_t t) const {
  if (!dstOffset) return stdOffset;
  // Daylight time all year ("EST5EDT,0/0,J365/25" and the like) shows as a
  // start and an end that meet; what holds between them is what holds.
  const int64_t year = yearOf(t);
  int64_t offset = stdOffset;
  bool found = false;
  for (int64_t y = year - 1; y <= year + 1; ++y) {
    for (const auto& [at, after] : transitionsOf(y)) {
      if (at <= t) {
        offset = after;
        found = true;
      }
    }
  }
  return found ? offset : stdOffset;
}

std::expected<TzifZone, std::string> TzifZone::parse(std::string_view bytes) {
  const auto be = [&](size_t at, size_t width) -> int64_t {
    uint64_t v = 0;
    for (size_t i = 0; i < width; ++i) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
    if (width == 4) return static_cast<int32_t>(static_cast<uint32_t>(v));
    return static_cast<int64_t>(v);
  };
  if (bytes.size() < 44 || bytes.substr(0, 4) != "TZif") return std::unexpected("not a TZif file");
  const char version = bytes[4];
  struct Counts {
    int64_t isut, isstd, leap, time, type, chars;
  };
  const auto countsAt = [&](size_t at) {
    return Counts{be(at + 20, 4), be(at + 24, 4), be(at + 28, 4), be(at + 32, 4), be(at + 36, 4), be(at + 40, 4)};
  };
  Counts c = countsAt(0);
  size_t at = 44;
  size_t timeSize = 4;
  const auto blockSize = [&](const Counts& k, size_t ts) {
    return static_cast<size_t>(k.time) * ts + static_cast<size_t>(k.time) + static_cast<size_t>(k.type) * 6 +
           static_cast<size_t>(k.chars) + static_cast<size_t>(k.leap) * (ts + 4) + static_cast<size_t>(k.isstd) +
           static_cast<size_t>(k.isut);
  };
  if (c.time < 0 || c.type < 1 || c.chars < 0 || c.leap < 0 || c.isstd < 0 || c.isut < 0 ||
      at + blockSize(c, 4) > bytes.size()) {
    return std::unexpected("damaged TZif header");
  }
  if (version >= '2') {
    // Skip the 32-bit block: the 64-bit one follows with its own header.
    at += blockSize(c, 4);
    if (at + 44 > bytes.size() || bytes.substr(at, 4) != "TZif") return std::unexpected("damaged TZif v2 header");
    c = countsAt(at);
    at += 44;
    timeSize = 8;
    if (c.time < 0 || c.type < 1 || at + blockSize(c, 8) > bytes.size()) return std::unexpected("damaged TZif data");
  }
  TzifZone z;
  std::vector<uint8_t> indices;
  for (int64_t i = 0; i < c.time; ++i) z.transitions_.push_back(be(at + static_cast<size_t>(i) * timeSize, timeSize));
  at += static_cast<size_t>(c.time) * timeSize;
  for (int64_t i = 0; i < c.time; ++i) indices.push_back(static_cast<uint8_t>(bytes[at + static_cast<size_t>(i)]));
  at += static_cast<size_t>(c.time);
  std::vector<int64_t> offsets;
  for (int64_t i = 0; i < c.type; ++i) offsets.push_back(be(at + static_cast<size_t>(i) * 6, 4));
  at += static_cast<size_t>(c.type) * 6;
  for (const uint8_t index : indices) {
    if (index >= offsets.size()) return std::unexpected("TZif transition to a type that does not exist");
    z.offsetAfter_.push_back(offsets[index]);
  }
  z.initialOffset_ = offsets[0];
  at += static_cast<size_t>(c.chars) + static_cast<size_t>(c.leap) * (timeSize + 4) + static_cast<size_t>(c.isstd) +
        static_cast<size_t>(c.isut);
  if (version >= '2' && at < bytes.size() && bytes[at] == '\n') {
    const size_t end = bytes.find('\n', at + 1);
    if (end == std::string_view::npos) return std::unexpected("damaged TZif footer");
    const std::string_view rule = bytes.substr(at + 1, end - at - 1);
    if (!rule.empty()) {
      z.footer_ = parsePosixZoneRule(rule);
      if (!z.footer_) return std::unexpected("TZif footer rule not understood: " + std::string(rule));
    }
  }
  return z;
}

int64_t TzifZone::offsetAt(int64_t t) const {
  if (transitions_.empty() || t < transitions_.front()) {
    if (transitions_.empty() && footer_) return footer_->offsetAt(t);
    return initialOffset_;
  }
  if (t >= transitions_.back() && footer_) return footer_->offsetAt(t);
  const auto after = std::upper_bound(transitions_.begin(), transitions_.end(), t);
  return offsetAfter_[static_cast<size_t>(after - transitions_.begin()) - 1];
}

LocalTimeLookup TzifZone::lookup(int64_t local) const {
  // Every offset in force within a day and more on either side is a
  // candidate; a candidate is an answer when the instant it gives has it.
  constexpr int64_t kReach = 2 * kDay;
  std::vector<int64_t> candidates{offsetAt(local - kReach), offsetAt(local + kReach)};
  const auto lower = std::lower_bound(transitions_.begin(), transitions_.end(), local - kReach);
  for (auto it = lower; it != transitions_.end() && *it <= local + kReach; ++it) {
    candidates.push_back(offsetAfter_[static_cast<size_t>(it - transitions_.begin())]);
  }
  if (footer_ && (transitions_.empty() || local + kReach >= transitions_.back())) {
    for (int64_t y = yearOf(local) - 1; y <= yearOf(local) + 1; ++y) {
      for (const auto& [when, offset] : footer_->transitionsOf(y)) candidates.push_back(offset);
    }
  }
  std::vector<int64_t> found;
  for (const int64_t offset : candidates) {
    const int64_t instant = local - offset;
    if (offsetAt(instant) == offset && std::find(found.begin(), found.end(), instant) == found.end()) {
      found.push_back(instant);
    }
  }
  std::sort(found.begin(), found.end());
  // The first instant with the later offset, between two that differ.
  const auto transitionBetween = [this](int64_t before, int64_t after) {
    const int64_t offsetAfter = offsetAt(after);
    while (after - before > 1) {
      const int64_t mid = before + (after - before) / 2;
      (offsetAt(mid) == offsetAfter ? after : before) = mid;
    }
    return after;
  };
  LocalTimeLookup result;
  if (found.size() == 1) {
    result.pre = result.trans = result.post = found[0];
  } else if (found.size() >= 2) {
    result.kind = LocalTimeLookup::Kind::Repeated;
    result.pre = found[0];
    result.post = found[1];
    result.trans = transitionBetween(found[0], found[1]);
  } else {
    // A gap: the offset before it puts the local time after the transition,
    // the offset after it before.
    result.kind = LocalTimeLookup::Kind::Skipped;
    result.pre = result.trans = result.post = local - offsetAt(local);
    for (const int64_t before : candidates) {
      const int64_t after = offsetAt(local - before);
      if (after > before && offsetAt(local - after) == before) {
        result.pre = local - before;
        result.post = local - after;
        result.trans = transitionBetween(result.post, result.pre);
        break;
      }
    }
  }
  return result;
}

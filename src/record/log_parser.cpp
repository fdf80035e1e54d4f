#include "log_parser.h"

#include <cstdio>

#include <cstring>

namespace {

bool parseInteger(std::string_view s, int64_t& out) {
  bool negative = false;
  if (!s.empty() && s[0] == '-') {
    negative = true;
    s.remove_prefix(1);
  }
  if (s.empty() || s.size() > 18) return false;
  int64_t v = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = negative ? -v : v;
  return true;
}

bool parseSmall(std::string_view s, int& out) {
  int64_t v = 0;
  if (!parseInteger(s, v) || v < -1'000'000 || v > 1'000'000) return false;
  out = static_cast<int>(v);
  return true;
}

// `count` digits at `at`, as a number; -1 when one is not a digit.
int digits(std::string_view s, size_t at, size_t count) {
  int v = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (s[i] < '0' || s[i] > '9') return -1;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

bool validTimeOfDay(const CivilTime& t) { return t.hour >= 0 && t.hour < 24 && t.minute >= 0 && t.minute < 60 && t.second >= 0 && t.second < 60; }

}  // namespace

std::optional<CivilTime> parseDateTime(std::string_view s) {
  if (s.size() != 19 || s[4] != '-' || s[7] != '-' || s[10] != ' ' || s[13] != ':' || s[16] != ':') return std::nullopt;
  CivilTime t{digits(s, 0, 4), digits(s, 5, 2), digits(s, 8, 2), digits(s, 11, 2), digits(s, 14, 2), digits(s, 17, 2), 0};
  if (t.year < 0 || t.month < 1 || t.month > 12 || t.day < 1 || t.day > 31 || !validTimeOfDay(t)) return std::nullopt;
  return t;
}

std::optional<CivilTime> parseClockTime(std::string_view s) {
  if (s.size() != 18 || s[2] != ':' || s[5] != ':' || s[8] != '.') return std::nullopt;
  CivilTime t{0, 0, 0, digits(s, 0, 2), digits(s, 3, 2), digits(s, 6, 2), 0};
  const int high = digits(s, 9, 4), low = digits(s, 13, 5);
  if (high < 0 || low < 0 || !validTimeOfDay(t)) return std::nullopt;
  t.nanosecond = static_cast<uint32_t>(high) * 100'000 + static_cast<uint32_t>(low);
  return t;
}

FormatPattern::FormatPattern(std::string_view format) {
  if (format.ends_with('\n')) format.remove_suffix(1);
  std::string literal;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size()) {
      const char c = format[++i];
      if (c == '%') {
        literal += '%';
      } else {
        literals_.push_back(std::move(literal));
        literal.clear();
        conversions_.push_back(c);
      }
    } else {
      literal += format[i];
    }
  }
  literals_.push_back(std::move(literal));
}

bool FormatPattern::match(std::string_view line, std::vector<std::string_view>& fields) const {
  fields.clear();
  const std::string& first = literals_.front();
  const std::string& last = literals_.back();
  if (conversions_.empty()) return line == first;
  if (line.size() < first.size() + last.size() || !line.starts_with(first) || !line.ends_with(last)) return false;
  std::string_view rest = line.substr(first.size(), line.size() - first.size() - last.size());
  for (size_t i = 0; i < conversions_.size(); ++i) {
    std::string_view field = rest;
    if (i + 1 < conversions_.size()) {
      const std::string& next = literals_[i + 1];
      // Free text may hold the next literal itself: take its last place when
      // no conversion but numbers follows, its first otherwise.
      const bool onlyNumbersAfter = conversions_[i] != 'd' && [&] {
        for (size_t j = i + 1; j < conversions_.size(); ++j) {
          if (conversions_[j] != 'd') return false;
        }
        return true;
      }();
      size_t at = std::string_view::npos;
      if (onlyNumbersAfter) {
        at = rest.rfind(next);
        // The fields after it are numbers: step back while they do not parse.
        while (at != std::string_view::npos) {
          std::string_view after = rest.substr(at + next.size());
          bool ok = true;
          for (size_t j = i + 1; j < conversions_.size() && ok; ++j) {
            std::string_view numberText = after;
            if (j + 1 < conversions_.size()) {
              const size_t end = after.find(literals_[j + 1]);
              if (end == std::string_view::npos) {
                ok = false;
                break;
              }
              numberText = after.substr(0, end);
              after.remove_prefix(end + literals_[j + 1].size());
            }
            int64_t unused;
            ok = parseInteger(numberText, unused);
          }
          if (ok) break;
          at = at == 0 ? std::string_view::npos : rest.rfind(next, at - 1);
        }
      } else {
        at = rest.find(next);
      }
      if (at == std::string_view::npos) return false;
      field = rest.substr(0, at);
      rest.remove_prefix(at + next.size());
    }
    if (conversions_[i] == 'd') {
      int64_t unused;
      if (!parseInteger(field, unused)) return false;
    }
    fields.push_back(field);
  }
  return true;
}

LogParser::Language::Language(const i18nDict& d)
    : start(d.StartMsg),
      connect(d.ErrConnect),
      send(d.ErrSend),
      read(d.ErrRead),
      header(d.ReportHeader),
      serverInfo(d.ServerInfo),
      flags(d.Flags),
      t1(d.T1),
      t2(d.T2),
      t3(d.T3),
      t4(d.T4),
      delay(d.Delay),
      offset(d.Offset),
      interleaved(d.Interleaved),
      keyExchange(d.KeyExchange),
      result(d.Result),
      finish(d.Finish),
      yes(d.Yes),
      no(d.No) {}

LogParser::LogParser(LogEvents& events) : events_(events), languages_{Language(kZhCN), Language(kEnUS)} {
  fields_.reserve(4);
}

void LogParser::line(std::string_view text) {
  if (text.ends_with('\r')) text.remove_suffix(1);
  if (inReport_ != nullptr) {
    if (reportLine(text)) return;
    // Cut short: the lines so far were no report, and this one starts afresh.
    skipped_ += reportLines_;
    inReport_ = nullptr;
  }
  if (!idleLine(text)) ++skipped_;
}

void LogParser::finish() {
  if (inReport_ != nullptr) skipped_ += reportLines_;
  inReport_ = nullptr;
}

bool LogParser::idleLine(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return false;
  for (const Language& l : languages_) {
    if (l.header.match(text, fields_)) {
      const auto header = parseDateTime(fields_[0]);
      if (!header) return false;
      report_.header = *header;
      report_.interleaved.reset();
      inReport_ = &l;
      reportLines_ = 1;
      return true;
    }
    if (l.start.match(text, fields_)) {
      int64_t interval = 0;
      parseInteger(fields_[1], interval);
      events_.start(fields_[0], interval);
      return true;
    }
    if (text.starts_with(l.keyExchange.prefix()) && l.keyExchange.match(text, fields_)) {
      ParsedKeyExchange k{.keServer = std::string(fields_[0]),
                          .tlsVersion = std::string(fields_[1]),
                          .aead = std::string(fields_[2]),
                          .ntpServer = std::string(fields_[4])};
      const auto took = parseDurationText(fields_[7]);
      if (!parseInteger(fields_[3], k.cookies) || !parseInteger(fields_[6], k.daysLeft) || !took) return false;
      k.took = *took;
      if (fields_[5] != "-") {
        k.certificatesUntil = parseDateTime(fields_[5]);
        if (!k.certificatesUntil) return false;
      }
      events_.keyExchange(k);
      return true;
    }
    if (text.starts_with(l.connect.prefix()) && l.connect.match(text, fields_)) {
      events_.error(ErrorKind::Connect, text);
      return true;
    }
    if (text.starts_with(l.send.prefix()) && l.send.match(text, fields_)) {
      events_.error(ErrorKind::Send, text);
      return true;
    }
    if (text.starts_with(l.read.prefix()) && l.read.match(text, fields_)) {
      events_.error(ErrorKind::Read, text);
      return true;
    }
  }
  // The meter's own fatal line after the start line ("Error: interval_seconds …").
  return text.starts_with("Error: ");
}

bool LogParser::reportLine(std::string_view text) {
  const Language& l = *inReport_;
  ParsedReport& r = report_;
  bool ok = false;
  switch (reportLines_) {
    case 1:
      ok = l.serverInfo.match(text, fields_) && parseSmall(fields_[1], r.stratum);
      if (ok) r.server.assign(fields_[0]);
      break;
    case 2:
      ok = l.flags.match(text, fields_) && parseSmall(fields_[0], r.li) && parseSmall(fields_[1], r.vn) &&
           parseSmall(fields_[2], r.mode);
      break;
    case 3:
    case 4:
    case 5:
    case 6: {
      const FormatPattern* patterns[] = {&l.t1, &l.t2, &l.t3, &l.t4};
      const size_t index = reportLines_ - 3;
      if (patterns[index]->match(text, fields_)) {
        const auto t = parseClockTime(fields_[0]);
        ok = t.has_value();
        if (ok) r.times[index] = *t;
      }
      break;
    }
    case 7:
      ok = text == l.result;
      break;
    case 8:
    case 9:
      if ((reportLines_ == 8 ? l.delay : l.offset).match(text, fields_)) {
        const auto d = parseDurationText(fields_[0]);
        ok = d.has_value();
        if (ok) (reportLines_ == 8 ? r.delay : r.offset) = *d;
      }
      break;
    case 10:
      ok = text == l.finish;
      if (!ok && l.interleaved.match(text, fields_) && (fields_[0] == l.yes || fields_[0] == l.no)) {
        r.interleaved = fields_[0] == l.yes;
        ++reportLines_;
        return true;
      }
      break;
    case 11:
      // The closing line after the line on interleaved mode.
      ok = text == l.finish;
      break;
  }
  if (!ok) return false;
  if (++reportLines_ == 11 || reportLines_ == 12) {
    inReport_ = nullptr;
    events_.report(r);
  }
  return true;
}

std::string_view errorCause(std::string_view line) {
  for (const i18nDict* d : {&kEnUS, &kZhCN}) {
    for (const std::string_view format : {d->ErrConnect, d->ErrSend, d->ErrRead}) {
      const std::string_view label = format.substr(0, format.find("%v"));
      if (line.starts_with(label)) return line.substr(label.size());
    }
  }
  return line;
}

LineMark markOf(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  static const FormatPattern starts[] = {FormatPattern(kEnUS.StartMsg), FormatPattern(kZhCN.StartMsg)};
  static const FormatPattern exchanges[] = {FormatPattern(kEnUS.KeyExchange), FormatPattern(kZhCN.KeyExchange)};
  std::vector<std::string_view> fields;
  for (const FormatPattern& p : exchanges) {
    if (line.starts_with(p.prefix()) && p.match(line, fields)) return LineMark::KeyExchange;
  }
  for (const FormatPattern& p : starts) {
    if (line.starts_with(p.prefix()) && p.match(line, fields)) return LineMark::Start;
  }
  return LineMark::Other;
}

bool isKeyExchangeError(std::string_view line) {
  for (const i18nDict* d : {&kEnUS, &kZhCN}) {
    const std::string_view label = d->ErrConnect.substr(0, d->ErrConnect.find("%v"));
    if (line.starts_with(label)) return line.substr(label.size()).starts_with("nts-ke ");
  }
  return false;
}

std::string dateTimeText(const CivilTime& t) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
  return text;
}

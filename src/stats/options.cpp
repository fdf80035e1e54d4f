#include "options.h"

#include <charconv>
#include <tuple>

#include "utf8.h"

bool asksForCheck(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    if (arg == "--") return false;
    if (arg == "--check") return true;
  }
  return false;
}

std::expected<Options, std::string> parseOptions(const std::vector<std::string>& args) {
  Options o;
  const std::pair<const char*, std::optional<std::string>*> checkValues[] = {
      {"--reports", &o.reports},
      {"--server", &o.server},
      {"--max-age", &o.maxAge},
      {"--warning", &o.warning},
      {"-w", &o.warning},
      {"--critical", &o.critical},
      {"-c", &o.critical},
      {"--warning-delay", &o.warningDelay},
      {"--critical-delay", &o.criticalDelay},
      {"--warning-stratum", &o.warningStratum},
      {"--critical-stratum", &o.criticalStratum},
      {"--warning-certificate", &o.warningCertificate},
      {"--critical-certificate", &o.criticalCertificate},
  };
  const char* checkOption = nullptr;
  const char* windowOption = nullptr;
  const char* followOption = nullptr;
  const char* serverOption = nullptr;
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (optionsEnded || arg == "-" || !arg.starts_with("-")) {
      o.logs.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    const size_t equals = arg.find('=');
    const std::string name = arg.substr(0, equals);
    std::optional<std::string>* target = nullptr;
    if (name == "--timezone") target = &o.timezone;
    if (name == "--language") target = &o.language;
    if (name == "--since") target = &o.since;
    if (name == "--until") target = &o.until;
    if (name == "--plot") target = &o.plot;
    if (name == "--tau") target = &o.tau;
    if (name == "--lines" || name == "--scale") {
      target = name == "--lines" ? &o.lines : &o.scale;
      followOption = name == "--lines" ? "--lines" : "--scale";
    }
    for (const auto& [option, value] : checkValues) {
      if (name == option) {
        target = value;
        // The window and the age are the comparison's too, the server the stability's.
        if (name == "--server") {
          serverOption = option;
        } else {
          (name == "--reports" || name == "--max-age" ? windowOption : checkOption) = option;
        }
      }
    }
    if (target != nullptr) {
      if (equals != std::string::npos) {
        *target = arg.substr(equals + 1);
      } else if (i + 1 < args.size()) {
        *target = args[++i];
      } else {
        return std::unexpected(name + " needs a value");
      }
      continue;
    }
    bool* flag = nullptr;
    if (arg == "--json") flag = &o.json;
    if (arg == "--csv") flag = &o.csv;
    if (arg == "--csv-bom") flag = &o.csvBom;
    if (arg == "--help" || arg == "-h") flag = &o.help;
    if (arg == "--version" || arg == "-V") flag = &o.version;
    if (arg == "--check") flag = &o.check;
    if (arg == "--follow") flag = &o.follow;
    if (arg == "--compare") flag = &o.compare;
    if (arg == "--stability") flag = &o.stability;
    if (flag == nullptr) return std::unexpected("unknown option '" + escapeInvalidUtf8(arg) + "'");
    *flag = true;
  }
  if (followOption != nullptr && !o.follow) return std::unexpected(std::string(followOption) + " needs --follow");
  if (o.compare) {
    const std::pair<bool, const char*> others[] = {{o.csv, "--csv"},
                                                   {o.csvBom, "--csv-bom"},
                                                   {o.plot.has_value(), "--plot"},
                                                   {o.follow, "--follow"},
                                                   {o.since.has_value(), "--since"},
                                                   {o.until.has_value(), "--until"}};
    for (const auto& [given, name] : others) {
      if (given) return std::unexpected(std::string("--compare cannot be given with ") + name);
    }
    for (const std::string& record : o.logs) {
      if (record == "-") return std::unexpected("--compare reads records, not standard input");
    }
    // A comparison judges the consensus offset alone.
    const std::pair<bool, const char*> judged[] = {{o.server.has_value(), "--server"},
                                                   {o.warningDelay.has_value(), "--warning-delay"},
                                                   {o.criticalDelay.has_value(), "--critical-delay"},
                                                   {o.warningStratum.has_value(), "--warning-stratum"},
                                                   {o.criticalStratum.has_value(), "--critical-stratum"},
                                                   {o.warningCertificate.has_value(), "--warning-certificate"},
                                                   {o.criticalCertificate.has_value(), "--critical-certificate"}};
    for (const auto& [given, name] : judged) {
      if (given) return std::unexpected(std::string(name) + " cannot be given with --compare");
    }
  }
  if (o.follow) {
    const std::pair<bool, const char*> others[] = {{o.check, "--check"},           {o.csvBom, "--csv-bom"},
                                                   {o.plot.has_value(), "--plot"},   {o.since.has_value(), "--since"},
                                                   {o.until.has_value(), "--until"}};
    for (const auto& [given, name] : others) {
      if (given) return std::unexpected(std::string("--follow cannot be given with ") + name);
    }
    if (o.logs.size() > 1) return std::unexpected("--follow follows one log, not " + std::to_string(o.logs.size()));
    if (!o.logs.empty() && o.logs[0] == "-") return std::unexpected("--follow follows a file, not standard input");
  }
  if (o.tau && !o.stability) return std::unexpected("--tau needs --stability");
  if (o.stability) {
    const std::pair<bool, const char*> others[] = {{o.check, "--check"}, {o.follow, "--follow"}, {o.compare, "--compare"}};
    for (const auto& [given, name] : others) {
      if (given) return std::unexpected(std::string("--stability cannot be given with ") + name);
    }
    if (o.tau && o.tau->empty()) return std::unexpected("--tau needs a list of durations");
  }
  if (checkOption != nullptr && !o.check) return std::unexpected(std::string(checkOption) + " needs --check");
  if (serverOption != nullptr && !o.check && !o.stability) {
    return std::unexpected("--server needs --check or --stability");
  }
  if (windowOption != nullptr && !o.check && !o.compare) {
    return std::unexpected(std::string(windowOption) + " needs --check or --compare");
  }
  if (o.check) {
    const std::pair<bool, const char*> others[] = {{o.json, "--json"},         {o.csvBom, "--csv-bom"},
                                                   {o.csv, "--csv"},           {o.plot.has_value(), "--plot"},
                                                   {o.since.has_value(), "--since"}, {o.until.has_value(), "--until"}};
    for (const auto& [given, name] : others) {
      if (given) return std::unexpected(std::string("--check cannot be given with ") + name);
    }
    for (const std::string& log : o.logs) {
      if (log == "-") return std::unexpected("--check reads log files, not standard input");
    }
  }
  o.csv = o.csv || o.csvBom;
  if (o.json && o.csv) {
    return std::unexpected(std::string("--json and ") + (o.csvBom ? "--csv-bom" : "--csv") +
                           " cannot be given together");
  }
  if (o.language && *o.language != "zh-CN" && *o.language != "en-US") {
    return std::unexpected("--language must be zh-CN or en-US, not '" + escapeInvalidUtf8(*o.language) + "'");
  }
  if (o.plot && o.plot->empty()) return std::unexpected("--plot needs a file name");
  return o;
}

namespace {

constexpr Int128 kBillion = 1'000'000'000;
// Far beyond any offset, delay or stratum, and far from overflow.
constexpr Int128 kLimit = static_cast<Int128>(kBillion) * kBillion * kBillion;

// A decimal as plugins' thresholds take it: sign, digits, fraction and an
// exponent, all optional but one digit ("1e-6", ".5", "-2", "5e-1"); no inf,
// nan or hex. None when it is finer than a billionth or out of reach.
std::optional<Int128> plainDecimal(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  std::string digits;
  int fractionDigits = 0;
  while (!s.empty() && isDigit(s[0])) {
    digits += s[0];
    s.remove_prefix(1);
  }
  if (!s.empty() && s[0] == '.') {
    s.remove_prefix(1);
    while (!s.empty() && isDigit(s[0])) {
      digits += s[0];
      ++fractionDigits;
      s.remove_prefix(1);
    }
    if (fractionDigits == 0) return std::nullopt;
  }
  if (digits.empty()) return std::nullopt;
  int exponent = 0;
  if (!s.empty() && (s[0] == 'e' || s[0] == 'E')) {
    s.remove_prefix(1);
    bool negativeExponent = false;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
      negativeExponent = s[0] == '-';
      s.remove_prefix(1);
    }
    if (s.empty() || !isDigit(s[0])) return std::nullopt;
    while (!s.empty() && isDigit(s[0])) {
      exponent = std::min(exponent * 10 + (s[0] - '0'), 10'000);
      s.remove_prefix(1);
    }
    if (negativeExponent) exponent = -exponent;
  }
  if (!s.empty()) return std::nullopt;
  // The digits are billionths once shifted by this many places.
  int shift = exponent + 9 - fractionDigits;
  while (shift < 0) {
    if (digits.back() != '0') return std::nullopt;
    digits.pop_back();
    ++shift;
    if (digits.empty()) return 0;
  }
  Int128 value = 0;
  for (const char d : digits) {
    value = value * 10 + (d - '0');
    if (value > kLimit) return std::nullopt;
  }
  for (; shift > 0 && value != 0; --shift) {
    value *= 10;
    if (value > kLimit) return std::nullopt;
  }
  return negative ? -value : value;
}

}  // namespace

std::optional<Int128> parseThresholdNumber(std::string_view text, RangeUnit unit) {
  if (auto plain = plainDecimal(text)) return plain;
  if (unit == RangeUnit::Count || text.empty()) return std::nullopt;
  // Days ("28d", "1.5d"), or whole days before a duration ("9d23h59m").
  if (const size_t d = text.find('d'); d != std::string_view::npos && d > 0) {
    const std::string_view head = text.substr(0, d), rest = text.substr(d + 1);
    const auto days = plainDecimal(head);
    if (days && rest.empty()) return *days * 86400;
    if (days && head.find_first_not_of("0123456789") == std::string_view::npos && rest.find('d') == rest.npos &&
        !plainDecimal(rest) &&
        rest.front() != '-' && rest.front() != '+') {
      const auto more = parseThresholdNumber(rest, unit);
      if (more) return *days * 86400 + *more;
    }
    return std::nullopt;
  }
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
  if (!startWritten) return out + endText;
  out += start ? startText : "~";
  out += ':';
  if (end) out += endText;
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
  // A number is echoed as written; a duration in seconds, as performance data count.
  const auto read = [&](std::string_view part, std::optional<Int128>& value, std::string& shown) {
    value = parseThresholdNumber(part, unit);
    if (value) shown = plainDecimal(part) ? std::string(part) : decimalText(*value);
    return value.has_value();
  };
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) {
    r.start = 0;
    if (!read(text, r.end, r.endText)) return bad(number);
  } else {
    r.startWritten = true;
    const std::string_view low = text.substr(0, colon), high = text.substr(colon + 1);
    if (low != "~" && !read(low, r.start, r.startText)) return bad(number);
    if (!high.empty() && !read(high, r.end, r.endText)) return bad(number);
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

std::expected<std::optional<int64_t>, std::string> parseCertificateBound(std::string_view text) {
  const auto number = parseThresholdNumber(text, RangeUnit::Seconds);
  if (!number || *number < 0 || *number > static_cast<Int128>(INT64_MAX)) {
    return std::unexpected("not a duration, seconds or days (28d): '" + std::string(text) + "'");
  }
  if (*number == 0) return std::nullopt;
  return static_cast<int64_t>(*number);
}

std::expected<CheckThresholds, std::string> thresholdsOf(const Options& o) {
  CheckThresholds t;
  // The offset's defaults are those of the usual NTP time check.
  Options given = o;
  if (!given.warning) given.warning = "60";
  if (!given.critical) given.critical = "120";
  const std::tuple<const std::optional<std::string>&, std::optional<Range>&, const char*, RangeUnit> ranges[] = {
      {given.warning, t.warning, "--warning", RangeUnit::Seconds},
      {given.critical, t.critical, "--critical", RangeUnit::Seconds},
      {o.warningDelay, t.warningDelay, "--warning-delay", RangeUnit::Seconds},
      {o.criticalDelay, t.criticalDelay, "--critical-delay", RangeUnit::Seconds},
      {o.warningStratum, t.warningStratum, "--warning-stratum", RangeUnit::Count},
      {o.criticalStratum, t.criticalStratum, "--critical-stratum", RangeUnit::Count},
  };
  for (const auto& [text, range, name, unit] : ranges) {
    if (!text) continue;
    auto parsed = parseRange(*text, unit);
    if (!parsed) return std::unexpected(std::string(name) + ": " + escapeInvalidUtf8(parsed.error()));
    range = *parsed;
  }
  auto age = maxAgeOf(o);
  if (!age) return std::unexpected(age.error());
  t.maxAge = *age;
  for (const auto& [text, bound, name] : {std::tuple{&o.warningCertificate, &t.warningCertificate, "--warning-certificate"},
                                          std::tuple{&o.criticalCertificate, &t.criticalCertificate,
                                                     "--critical-certificate"}}) {
    if (!*text) continue;
    auto parsed = parseCertificateBound(**text);
    if (!parsed) return std::unexpected(std::string(name) + ": " + parsed.error());
    *bound = *parsed;
  }
  return t;
}

std::expected<std::optional<int64_t>, std::string> maxAgeOf(const Options& o) {
  if (!o.maxAge) return std::nullopt;
  const auto age = parseThresholdNumber(*o.maxAge, RangeUnit::Seconds);
  if (!age || *age <= 0 || *age > static_cast<Int128>(INT64_MAX)) {
    return std::unexpected("--max-age: not a positive number of seconds or duration: '" + escapeInvalidUtf8(*o.maxAge) +
                           "'");
  }
  return static_cast<int64_t>(*age);
}

std::expected<size_t, std::string> windowSizeOf(const Options& o, size_t byDefault) {
  if (!o.reports) return byDefault;
  const std::string& text = *o.reports;
  size_t size = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), size);
  if (ec != std::errc() || end != text.data() + text.size() || size < 1 || size > 100'000) {
    return std::unexpected("--reports: not a count from 1 to 100000: '" + escapeInvalidUtf8(text) + "'");
  }
  return size;
}


#include "summary_output.h"

#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "catalogue.h"
#include "duration.h"
#include "json_text.h"
#include "log_time.h"
#include "trend.h"
#include "utf8.h"

namespace {

struct Labels {
  const char* server;
  const char* first;
  const char* last;
  const char* span;
  const char* reports;
  const char* interleaved;
  const char* errors;
  const char* connect;
  const char* send;
  const char* read;
  const char* availability;
  const char* outage;
  const char* none;
  const char* outageCount;  // "%d measurements"
  const char* outageFrom;   // "from %s"
  const char* outageSeparator;
  const char* delay;
  const char* offset;
  const char* trend;
  const char* nothing;
  const char* skipped;
  const char* keyExchanges;  // "made %d, failed %d"
  const char* keyExchangeCounts;
  const char* certificates;
  const char* validUntil;
};

constexpr Labels kEnglish{
    "Server", "First", "Last", "Span", "Reports", "Interleaved", "Errors", "connect", "send", "read", "Availability",
    "Longest outage", "none", "%d measurements", "from %s", ", ", "Delay", "Offset", "Trend",
    "No measurements.",
    "Skipped lines", "Key exchanges", "made %d, failed %d", "Certificates",
    "valid until %s"};

constexpr Labels kChinese{
    "服务器", "首次", "末次", "时长", "报告数", "交错模式", "错误", "连接", "发送", "接收", "可用率", "最长中断", "无",
    "%d 次测量", "始于 %s", "，", "延迟", "偏移", "趋势",
    "没有测量记录。", "跳过的行", "密钥交换", "成功 %d 次，失败 %d 次", "证书",
    "有效期至 %s"};

std::string duration(int64_t ns) { return durationText(Duration(ns)); }

std::string roundedDuration(double ns) {
  const double r = std::nearbyint(ns);
  if (r >= 9.2233720368547758e18) return durationText(kMaxDuration);
  if (r <= -9.2233720368547758e18) return durationText(kMinDuration);
  return durationText(Duration(static_cast<int64_t>(r)));
}

std::string fill(const char* format, uint64_t count, const std::string& text = {}) {
  std::string out;
  for (const char* p = format; *p != '\0'; ++p) {
    if (p[0] == '%' && p[1] == 'd') {
      out += std::to_string(count);
      ++p;
    } else if (p[0] == '%' && p[1] == 's') {
      out += text;
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

std::string fixed(double v, int decimals) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, v);
  return buffer;
}

}  // namespace

std::string summaryTable(const std::vector<ServerSummary>& servers, uint64_t skippedLines, Language language,
                         const DisplayZone& zone) {
  const Labels& l = language == Language::Chinese ? kChinese : kEnglish;
  const char* colon = language == Language::Chinese ? ": " : ": ";
  constexpr size_t kLabel = 18;
  std::string out;
  const auto row = [&](const char* label, const std::string& value) {
    out += "  " + padRight(std::string(label) + colon, kLabel) + value + "\n";
  };
  if (servers.empty()) out += std::string(l.nothing) + "\n";
  for (const ServerSummary& s : servers) {
    out += std::string(l.server) + colon + escapeInvalidUtf8(s.server) + "\n";
    row(l.first, s.first ? zoneDateTime(*s.first, zone) : "-");
    row(l.last, s.last ? zoneDateTime(*s.last, zone) : "-");
    row(l.span, s.first ? durationText(saturatingSub(Duration(*s.last), Duration(*s.first))) : "-");
    row(l.reports, std::to_string(s.reports));
    if (s.interleavedReports) row(l.interleaved, std::to_string(*s.interleavedReports));
    row(l.errors, std::string(l.connect) + " " + std::to_string(s.errors[0]) + ", " + l.send + " " +
                      std::to_string(s.errors[1]) + ", " + l.read + " " + std::to_string(s.errors[2]));
    row(l.availability, fixed(s.availability * 100, 3) + "%");
    if (s.longestOutage.measurements == 0) {
      row(l.outage, l.none);
    } else {
      // Its measurements count the ticks an overrunning one dropped; its length runs to the next report.
      std::string outage = fill(l.outageCount, s.longestOutage.measurements);
      if (s.longestOutage.nanoseconds) outage += l.outageSeparator + durationText(Duration(*s.longestOutage.nanoseconds));
      if (s.longestOutage.start) outage += l.outageSeparator + fill(l.outageFrom, 0, zoneDateTime(*s.longestOutage.start, zone));
      row(l.outage, outage);
    }
    if (s.delay) {
      constexpr size_t kColumn = 15;
      std::string head = std::string(2 + kLabel, ' ');
      for (const char* name : {"min", "p1", "p5", "p50", "p95", "p99", "max", "mean", "stddev"}) {
        head += padLeft(name, kColumn);
      }
      out += head + "\n";
      for (const auto& [label, d] : {std::pair{l.delay, *s.delay}, std::pair{l.offset, *s.offset}}) {
        std::string line = "  " + padRight(std::string(label) + colon, kLabel);
        for (const int64_t v : {d.min, d.p1, d.p5, d.p50, d.p95, d.p99, d.max}) line += padLeft(duration(v), kColumn);
        line += padLeft(roundedDuration(d.mean), kColumn);
        line += padLeft(d.stddev ? roundedDuration(*d.stddev) : "-", kColumn);
        out += line + "\n";
      }
    }
    row(l.trend, trendText(s.trendPpm, s.trendPpmStderr, language));
    if (s.keyExchangesMade + s.keyExchangesFailed > 0) {
      row(l.keyExchanges, fillFormat(l.keyExchangeCounts, {static_cast<int64_t>(s.keyExchangesMade),
                                                           static_cast<int64_t>(s.keyExchangesFailed)}));
      row(l.certificates,
          s.certificateExpiry ? fillFormat(l.validUntil, {zoneDateTime(*s.certificateExpiry, zone).substr(0, 19)}) : "-");
    }
  }
  out += std::string(l.skipped) + colon + std::to_string(skippedLines) + "\n";
  return out;
}

std::string summaryJson(const std::vector<ServerSummary>& servers, uint64_t skippedLines) {
  using json = nlohmann::ordered_json;
  const auto time = [](const std::optional<UnixNanos>& t) { return t ? json(rfc3339Utc(*t)) : json(nullptr); };
  const auto number = [](const std::optional<double>& v) { return v ? json(*v) : json(nullptr); };
  const auto distribution = [&](const std::optional<Distribution>& d) {
    json j;
    for (const char* key : {"min", "p1", "p5", "p50", "p95", "p99", "max", "mean", "stddev"}) j[key] = nullptr;
    if (!d) return j;
    j["min"] = d->min;
    j["p1"] = d->p1;
    j["p5"] = d->p5;
    j["p50"] = d->p50;
    j["p95"] = d->p95;
    j["p99"] = d->p99;
    j["max"] = d->max;
    j["mean"] = d->mean;
    j["stddev"] = number(d->stddev);
    return j;
  };
  json list = json::array();
  for (const ServerSummary& s : servers) {
    json j;
    j["server"] = s.server;
    j["first"] = time(s.first);
    j["last"] = time(s.last);
    j["reports"] = s.reports;
    j["interleaved_reports"] = s.interleavedReports.value_or(0);
    j["errors"] = json{{"connect", s.errors[0]}, {"send", s.errors[1]}, {"read", s.errors[2]}};
    j["availability"] = s.availability;
    json outageSeconds = nullptr;
    if (s.longestOutage.nanoseconds) outageSeconds = static_cast<double>(*s.longestOutage.nanoseconds) / 1e9;
    j["longest_outage"] = json{{"start", time(s.longestOutage.start)},
                               {"measurements", s.longestOutage.measurements},
                               {"seconds", outageSeconds}};
    j["delay_ns"] = distribution(s.delay);
    j["offset_ns"] = distribution(s.offset);
    j["trend_ppm"] = number(s.trendPpm);
    j["trend_ppm_stderr"] = number(s.trendPpmStderr);
    j["key_exchanges"] = json{{"made", s.keyExchangesMade}, {"failed", s.keyExchangesFailed}};
    j["certificate_expiry"] = s.certificateExpiry ? json(rfc3339Utc(*s.certificateExpiry / 1'000'000'000 * 1'000'000'000).substr(0, 19) + "Z")
                                                  : json(nullptr);
    list.push_back(std::move(j));
  }
  json top;
  top["servers"] = std::move(list);
  top["skipped_lines"] = skippedLines;
  return spacedJson(top) + "\n";
}

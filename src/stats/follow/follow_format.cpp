#include "follow_format.h"

#include <algorithm>
#include <vector>

#include "catalogue.h"
#include "duration.h"
#include "log_time.h"
#include "utf8.h"

namespace {

constexpr int kCells = 29;  // an odd number: zero has the middle one
constexpr int kTimeColumns = 19;
constexpr int kNumberColumns = 10;
constexpr int kStratumColumns = 4;

struct FollowTexts {
  std::string_view time, offset, delay, stratum;
  std::string_view following, followingUnknown, waiting, scale, start, server, noTime, keyExchange;
};

constexpr FollowTexts kEnglish{
    .time = "time",
    .offset = "offset",
    .delay = "delay",
    .stratum = "st",
    .following = "Following %s, server %s",
    .followingUnknown = "Following %s, server not known yet",
    .waiting = "Waiting for %s to appear",
    .scale = "Offset scale now %s to %s",
    .start = "Start: server %s, every %ds",
    .server = "Server: %s",
    .noTime = "(no time)",
    .keyExchange = "[NTS] %s: certificates valid until %s (%d days)",
};

constexpr FollowTexts kChinese{
    .time = "时间",
    .offset = "偏移",
    .delay = "延迟",
    .stratum = "层级",
    .following = "正在跟踪 %s，服务器 %s",
    .followingUnknown = "正在跟踪 %s，服务器尚未知",
    .waiting = "等待 %s 出现",
    .scale = "偏移刻度改为 %s 至 %s",
    .start = "启动: 服务器 %s，每 %d 秒",
    .server = "服务器: %s",
    .noTime = "(时间未知)",
    .keyExchange = "[NTS] %s: 证书有效期至 %s（剩余 %d 天）",
};

const FollowTexts& textsOf(Language l) { return l == Language::Chinese ? kChinese : kEnglish; }

std::string timeColumn(std::optional<int64_t> time, const DisplayZone& zone, Language l) {
  if (!time) return padRight(textsOf(l).noTime, kTimeColumns);
  return zoneDateTime(*time, zone).substr(0, kTimeColumns);
}

// "-20µs", "+20µs"; appended, as GCC 12 warns of a false overlap in "-" + text.
std::string bound(char sign, int64_t scale) {
  std::string out(1, sign);
  out += shortDuration(scale);
  return out;
}

std::string fitted(std::string line) { return fitColumns(line, kFollowColumns) + "\n"; }

}  // namespace

std::string fitColumns(std::string_view text, int columns) {
  if (static_cast<int>(displayWidth(text)) <= columns) return std::string(text);
  std::string out;
  int width = 0;
  while (!text.empty()) {
    const size_t n = std::max<size_t>(utf8SequenceLength(text), 1);
    const int w = static_cast<int>(displayWidth(text.substr(0, n)));
    if (width + w > columns - 3) break;
    width += w;
    out.append(text.substr(0, n));
    text.remove_prefix(n);
  }
  return out + "...";
}

int64_t scaleFor(int64_t magnitude) {
  int64_t step = 1000;
  for (;;) {
    for (const int64_t factor : {1, 2, 5}) {
      if (step > INT64_MAX / factor) return INT64_MAX;
      if (step * factor >= magnitude) return step * factor;
    }
    if (step > INT64_MAX / 10) return INT64_MAX;
    step *= 10;
  }
}

std::string shortDuration(int64_t nanoseconds) {
  Int128 magnitude = nanoseconds < 0 ? -static_cast<Int128>(nanoseconds) : nanoseconds;
  Int128 unit = 1;
  for (Int128 limit = 10'000; magnitude >= limit; limit *= 10) unit *= 10;
  magnitude = (magnitude + unit / 2) / unit * unit;
  const Int128 rounded = nanoseconds < 0 ? -magnitude : magnitude;
  std::string text = durationText(clampToDuration(rounded));
  if (text.size() > 10) text = nanoseconds < 0 ? "<-9999h" : ">9999h";
  return text;
}

std::string chartOf(int64_t offset, int64_t scale) {
  std::string cells(kCells, ' ');
  constexpr int kMiddle = kCells / 2;
  cells[kMiddle] = '|';
  if (offset > scale) {
    cells[kCells - 1] = '>';
  } else if (offset < -scale) {
    cells[0] = '<';
  } else {
    const Int128 scaled = static_cast<Int128>(offset) * kMiddle;
    // Rounded to the nearest cell, halves away from zero.
    const Int128 half = scale / 2;
    const Int128 steps = scaled >= 0 ? (scaled + half) / scale : -((-scaled + half) / scale);
    cells[static_cast<size_t>(kMiddle + static_cast<int>(steps))] = '*';
  }
  std::string chart(1, '[');
  chart += cells;
  chart += ']';
  return chart;
}

std::string followHeader(Language l, std::string_view log, std::string_view server) {
  const FollowTexts& x = textsOf(l);
  const auto header = [&](std::string_view path) {
    return server.empty() ? fillFormat(x.followingUnknown, {path}) : fillFormat(x.following, {path, server});
  };
  std::string line = header(log);
  const size_t slash = log.find_last_of("/\\");
  if (static_cast<int>(displayWidth(line)) <= kFollowColumns || slash == std::string_view::npos) return fitted(line);
  // The folder gives way first, from its start: the name and the server say what is followed.
  std::string_view folder = log.substr(0, slash + 1);
  const std::string_view name = log.substr(slash + 1);
  while (!folder.empty()) {
    folder.remove_prefix(std::max<size_t>(utf8SequenceLength(folder), 1));
    line = header("…" + std::string(folder) + std::string(name));
    if (static_cast<int>(displayWidth(line)) <= kFollowColumns) break;
  }
  return fitted(line);
}

std::string columnHeads(Language l, int64_t scale) {
  const FollowTexts& x = textsOf(l);
  // By columns, not bytes: "µ" takes two bytes and one column.
  const std::string low = bound('-', scale), high = bound('+', scale);
  constexpr int kZero = 1 + kCells / 2;
  std::string labels = padRight(low, kZero) + "0";
  labels += padLeft(high, kCells + 2 - kZero - 1);
  return fitted(padRight(x.time, kTimeColumns) + " " + labels + " " + padLeft(x.offset, kNumberColumns) + " " +
                padLeft(x.delay, kNumberColumns) + " " + padLeft(x.stratum, kStratumColumns));
}

std::string scaleChanged(Language l, int64_t scale) {
  return fitted(fillFormat(textsOf(l).scale, {bound('-', scale), bound('+', scale)}));
}

std::string startLine(Language l, std::string_view server, int64_t intervalSeconds) {
  return fitted(fillFormat(textsOf(l).start, {server, intervalSeconds}));
}

std::string serverChanged(Language l, std::string_view server) { return fitted(fillFormat(textsOf(l).server, {server})); }

std::string keyExchangeNotice(Language l, std::string_view keServer, std::string_view until, int64_t daysLeft) {
  return fitted(fillFormat(textsOf(l).keyExchange, {keServer, until, daysLeft}));
}

std::string waitingFor(Language l, std::string_view log) { return fitted(fillFormat(textsOf(l).waiting, {log})); }

std::string reportRow(const FollowReport& r, int64_t scale, const DisplayZone& zone) {
  return fitted(timeColumn(r.time, zone, Language::English) + " " + chartOf(r.offset, scale) + " " +
                padLeft(shortDuration(r.offset), kNumberColumns) + " " + padLeft(shortDuration(r.delay), kNumberColumns) +
                " " + padLeft(std::to_string(r.stratum), kStratumColumns));
}

std::string_view headColumns(std::string_view text, int columns) {
  size_t at = 0;
  for (int width = 0; at < text.size();) {
    const size_t n = std::max<size_t>(utf8SequenceLength(text.substr(at)), 1);
    const int w = static_cast<int>(displayWidth(text.substr(at, n)));
    if (width + w > columns) break;
    width += w;
    at += n;
  }
  return text.substr(0, at);
}

std::string_view tailColumns(std::string_view text, int columns) {
  // Character starts first, then from the end.
  std::vector<size_t> starts;
  for (size_t at = 0; at < text.size(); at += std::max<size_t>(utf8SequenceLength(text.substr(at)), 1)) {
    starts.push_back(at);
  }
  size_t from = text.size();
  for (int width = 0; !starts.empty(); starts.pop_back()) {
    const int w = static_cast<int>(displayWidth(text.substr(starts.back(), from - starts.back())));
    if (width + w > columns) break;
    width += w;
    from = starts.back();
  }
  return text.substr(from);
}

std::string errorRow(std::optional<int64_t> time, Result result, std::string_view cause, const DisplayZone& zone,
                     Language l) {
  const std::string lead = timeColumn(time, zone, l) + "  " + errorLineIn(l == Language::Chinese ? kZhCN : kEnUS, result, "");
  const int room = kFollowColumns - static_cast<int>(displayWidth(lead));
  if (static_cast<int>(displayWidth(cause)) <= room) return fitted(lead + std::string(cause));
  // The cause's start says which exchange, its end what went wrong (the
  // "i/o timeout"): both ends, at most 20 columns each, around an ellipsis.
  const int each = std::min(20, (room - 1) / 2);
  if (each < 1) return fitted(lead + std::string(cause));
  return fitted(lead + std::string(headColumns(cause, each)) + "…" + std::string(tailColumns(cause, each)));
}

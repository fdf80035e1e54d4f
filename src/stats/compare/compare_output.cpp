#include "compare_output.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <vector>

#include "catalogue.h"
#include "json_text.h"
#include "utf8.h"

namespace {

struct CompareTexts {
  std::string_view server, reports, offset, delay, distance, stratum, verdict, fromConsensus;
  std::string_view truechimer, falseticker, noMajority, noAnswer;
  std::string_view noReport, stale, unsynchronised, tooFar;  // the reasons
  std::string_view withoutRoots;                            // the footnote
  std::string_view consensus, noMajorityLine;
  // The check's words.
  std::string_view falsetickerIs, noMajorityOf, fewServers, outside, summary, summaryNone, noAnswerOf, unreadable;
  std::string_view warning, critical, separator, listSeparator;
};

constexpr CompareTexts kEnglish{
    .server = "server",
    .reports = "reports",
    .offset = "offset",
    .delay = "delay",
    .distance = "distance",
    .stratum = "stratum",
    .verdict = "verdict",
    .fromConsensus = "from consensus",
    .truechimer = "truechimer",
    .falseticker = "falseticker",
    .noMajority = "no majority",
    .noAnswer = "no answer",
    .noReport = "no report in its newest entries",
    .stale = "newest report %s old, more than %s",
    .unsynchronised = "server not synchronised (LI=%d, stratum %d)",
    .tooFar = "root distance %s, more than 1.5s",
    .withoutRoots = "* distance without the server's root delay and dispersion (no metrics file to read them from)",
    .consensus = "Consensus: offset %s, interval %s to %s (%d of %d servers agree)",
    .noMajorityLine = "No majority: no more than half of the %d servers answering share a point",
    .falsetickerIs = "falseticker %s: %s from the consensus",
    .noMajorityOf = "no majority among %d servers",
    .fewServers = "only %d servers answer: fewer than three cannot outvote one",
    .outside = "consensus offset %s outside %s range %s",
    .summary = "consensus offset %s, %d of %d truechimers",
    .summaryNone = "%d of %d records answer",
    .noAnswerOf = "%s: no answer (%s)",
    .unreadable = "no record can be read: %s",
    .warning = "warning",
    .critical = "critical",
    .separator = " - ",
    .listSeparator = ", ",
};

constexpr CompareTexts kChinese{
    .server = "服务器",
    .reports = "报告数",
    .offset = "偏移",
    .delay = "延迟",
    .distance = "根距离",
    .stratum = "层级",
    .verdict = "判定",
    .fromConsensus = "距共识",
    .truechimer = "可信",
    .falseticker = "失准",
    .noMajority = "无多数",
    .noAnswer = "无应答",
    .noReport = "最新条目中没有报告",
    .stale = "最新报告距今 %s，超过 %s",
    .unsynchronised = "服务器未同步 (LI=%d，层级 %d)",
    .tooFar = "根距离 %s，超过 1.5s",
    .withoutRoots = "* 距离未含服务器的根延迟与根离散（没有可读取的指标文件）",
    .consensus = "共识: 偏移 %s，区间 %s 至 %s（%d 台服务器中 %d 台一致）",
    .noMajorityLine = "无多数: 应答的 %d 台服务器中，共享一点的不超过半数",
    .falsetickerIs = "失准 %s: 距共识 %s",
    .noMajorityOf = "%d 台服务器中无多数",
    .fewServers = "仅 %d 台服务器应答: 少于三台无法多数否决一台",
    .outside = "共识偏移 %s 超出%s范围 %s",
    .summary = "共识偏移 %s，%d 台中 %d 台可信",
    .summaryNone = "%d 份记录中 %d 份有应答",
    .noAnswerOf = "%s: 无应答 (%s)",
    .unreadable = "没有可读取的记录: %s",
    .warning = "警告",
    .critical = "严重",
    .separator = "；",
    .listSeparator = "，",
};

const CompareTexts& textsOf(Language l) { return l == Language::Chinese ? kChinese : kEnglish; }

std::string durationOf(Int128 ns) { return durationText(clampToDuration(ns)); }

// "+49ms", "-8ns", "0s": a distance from the consensus.
std::string signedDuration(int64_t ns) {
  std::string out(ns > 0 ? "+" : "");
  out += durationOf(ns);
  return out;
}

std::string verdictWord(const CompareTexts& x, Verdict v) {
  switch (v) {
    case Verdict::Truechimer:
      return std::string(x.truechimer);
    case Verdict::Falseticker:
      return std::string(x.falseticker);
    case Verdict::NoMajority:
      return std::string(x.noMajority);
    case Verdict::NoAnswer:
      break;
  }
  return std::string(x.noAnswer);
}

std::string reasonOf(const CompareTexts& x, const CompareRow& r) {
  switch (r.why) {
    case NoAnswer::Unreadable:
      return r.problem;
    case NoAnswer::NoReport:
      return std::string(x.noReport);
    case NoAnswer::Stale:
      return fillFormat(x.stale, {durationOf(r.age), durationOf(r.maxAge)});
    case NoAnswer::Unsynchronised:
      return fillFormat(x.unsynchronised, {r.figures.li, r.figures.stratum});
    case NoAnswer::TooFar:
      break;
  }
  return fillFormat(x.tooFar, {durationOf(r.figures.distance)});
}

int64_t saturated(Int128 v) { return static_cast<int64_t>(std::clamp<Int128>(v, INT64_MIN, INT64_MAX)); }

std::string nameOf(const CompareRow& r) { return escapeInvalidUtf8(r.server.empty() ? r.record : r.server); }

// Billionths as seconds for performance data, without trailing zeros.
std::string seconds(Int128 ns) { return decimalText(ns) + "s"; }

// A label as the guidelines quote it: in single quotes, none inside, no '='.
// Appended throughout: GCC 12 warns of a false overlap in "x" + text.
std::string label(std::string_view prefix, std::string_view server) {
  std::string out(1, '\'');
  out += prefix;
  for (const char c : server) out += c == '\'' || c == '=' || c == '|' || c == '\n' ? '_' : c;
  return out + "'";
}

}  // namespace

std::string compareTable(const CompareResult& result, Language language) {
  const CompareTexts& x = textsOf(language);
  std::vector<std::vector<std::string>> cells{{std::string(x.server), std::string(x.reports), std::string(x.offset),
                                               std::string(x.delay), std::string(x.distance), std::string(x.stratum),
                                               std::string(x.verdict), std::string(x.fromConsensus)}};
  bool footnote = false;
  for (const CompareRow& r : result.rows) {
    std::vector<std::string> row{nameOf(r)};
    if (r.figures.reports > 0) {
      footnote = footnote || !r.rootsKnown;
      row.insert(row.end(), {std::to_string(r.figures.reports), durationOf(r.figures.offset), durationOf(r.figures.delay),
                             durationOf(r.figures.distance) + (r.rootsKnown ? "" : "*"), std::to_string(r.figures.stratum)});
    } else {
      row.insert(row.end(), {"-", "-", "-", "-", "-"});
    }
    std::string verdict = verdictWord(x, r.verdict);
    if (r.verdict == Verdict::NoAnswer) verdict += ": " + reasonOf(x, r);
    row.push_back(verdict);
    row.push_back(r.fromConsensus ? signedDuration(*r.fromConsensus) : "-");
    cells.push_back(std::move(row));
  }
  std::vector<size_t> widths(cells.front().size(), 0);
  for (const auto& row : cells) {
    for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], displayWidth(row[i]));
  }
  std::string out;
  for (const auto& row : cells) {
    std::string line;
    for (size_t i = 0; i < row.size(); ++i) {
      // Names and verdicts to the left, figures to the right; the last column unpadded.
      const bool text = i == 0 || i == 6;
      if (i > 0) line += "  ";
      if (i + 1 == row.size()) {
        line += padLeft(row[i], widths[i]);
      } else {
        line += text ? padRight(row[i], widths[i]) : padLeft(row[i], widths[i]);
      }
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line + "\n";
  }
  if (footnote) out += std::string(x.withoutRoots) + "\n";
  if (result.consensus) {
    const Consensus& c = *result.consensus;
    out += fillFormat(x.consensus, {durationOf(c.offset), durationOf(c.low), durationOf(c.high),
                                    static_cast<int64_t>(language == Language::Chinese ? result.takingPart : result.truechimers),
                                    static_cast<int64_t>(language == Language::Chinese ? result.truechimers : result.takingPart)}) +
           "\n";
  } else {
    out += fillFormat(x.noMajorityLine, {static_cast<int64_t>(result.takingPart)}) + "\n";
  }
  return out;
}

std::string compareJson(const CompareResult& result) {
  using json = nlohmann::ordered_json;
  const CompareTexts& x = kEnglish;
  json servers = json::array();
  for (const CompareRow& r : result.rows) {
    json j;
    j["server"] = r.server.empty() ? r.record : r.server;
    j["record"] = r.record;
    j["verdict"] = verdictWord(x, r.verdict);
    if (r.verdict == Verdict::NoAnswer) {
      j["reason"] = reasonOf(x, r);
    } else {
      j["reports"] = r.figures.reports;
      j["offset_ns"] = r.figures.offset;
      j["delay_ns"] = r.figures.delay;
      j["jitter_ns"] = r.figures.jitter;
      j["distance_ns"] = saturated(r.figures.distance);
      j["root_delay_ns"] = r.rootsKnown ? json(r.rootDelay) : json(nullptr);
      j["root_dispersion_ns"] = r.rootsKnown ? json(r.rootDispersion) : json(nullptr);
      j["stratum"] = r.figures.stratum;
      j["from_consensus_ns"] = r.fromConsensus ? json(*r.fromConsensus) : json(nullptr);
    }
    servers.push_back(std::move(j));
  }
  json top;
  top["servers"] = std::move(servers);
  top["majority"] = result.majority;
  top["truechimers"] = result.truechimers;
  top["falsetickers"] = result.falsetickers;
  if (result.consensus) {
    top["consensus"] = json{{"offset_ns", saturated(result.consensus->offset)},
                            {"low_ns", saturated(result.consensus->low)},
                            {"high_ns", saturated(result.consensus->high)}};
  } else {
    top["consensus"] = nullptr;
  }
  return spacedJson(top) + "\n";
}

CheckVerdict judgeComparison(const CompareResult& result, const std::optional<Range>& warning,
                             const std::optional<Range>& critical, Language language) {
  const CompareTexts& x = textsOf(language);
  std::vector<std::string> unreadable, silent;
  for (const CompareRow& r : result.rows) {
    if (r.verdict != Verdict::NoAnswer) continue;
    const std::string text = fillFormat(x.noAnswerOf, {nameOf(r), reasonOf(x, r)});
    if (r.why == NoAnswer::Unreadable) unreadable.push_back(text);
    silent.push_back(text);
  }
  const auto joined = [&](const std::vector<std::string>& parts) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) out += (i > 0 ? std::string(x.listSeparator) : "") + parts[i];
    return out;
  };
  if (unreadable.size() == result.rows.size()) return unknownVerdict(fillFormat(x.unreadable, {joined(unreadable)}));

  CheckState state = CheckState::Ok;
  std::vector<std::string> problems;
  if (!result.majority) {
    state = CheckState::Critical;
    problems.push_back(fillFormat(x.noMajorityOf, {static_cast<int64_t>(result.takingPart)}));
  } else {
    for (const CompareRow& r : result.rows) {
      if (r.verdict != Verdict::Falseticker) continue;
      state = CheckState::Critical;
      problems.push_back(fillFormat(x.falsetickerIs, {nameOf(r), signedDuration(*r.fromConsensus)}));
    }
    const Int128 magnitude = result.consensus->offset < 0 ? -result.consensus->offset : result.consensus->offset;
    if (state == CheckState::Ok && result.takingPart < 3) {
      state = CheckState::Warning;
      problems.push_back(fillFormat(x.fewServers, {static_cast<int64_t>(result.takingPart)}));
    } else if (state == CheckState::Ok && critical && critical->alerts(magnitude)) {
      state = CheckState::Critical;
      problems.push_back(fillFormat(x.outside, {durationOf(result.consensus->offset), x.critical, critical->text()}));
    } else if (state == CheckState::Ok && warning && warning->alerts(magnitude)) {
      state = CheckState::Warning;
      problems.push_back(fillFormat(x.outside, {durationOf(result.consensus->offset), x.warning, warning->text()}));
    }
  }
  problems.insert(problems.end(), silent.begin(), silent.end());

  std::string line = "NTPMETER " + std::string(stateWord(state)) + " - ";
  if (!problems.empty()) line += joined(problems) + std::string(x.separator);
  const int64_t first = static_cast<int64_t>(language == Language::Chinese ? result.takingPart : result.truechimers);
  const int64_t second = static_cast<int64_t>(language == Language::Chinese ? result.truechimers : result.takingPart);
  const auto records = static_cast<int64_t>(result.rows.size());
  const auto answering = static_cast<int64_t>(result.takingPart);
  line += result.consensus ? fillFormat(x.summary, {durationOf(result.consensus->offset), first, second})
                           : fillFormat(x.summaryNone, {language == Language::Chinese ? records : answering,
                                                        language == Language::Chinese ? answering : records});
  std::replace(line.begin(), line.end(), '|', '/');
  std::replace(line.begin(), line.end(), '\n', ' ');

  std::string data = "consensus_offset=" + (result.consensus ? seconds(result.consensus->offset) : std::string("U"));
  std::string thresholds(1, ';');
  if (warning) thresholds += warning->text();
  thresholds += ';';
  if (critical) thresholds += critical->text();
  while (!thresholds.empty() && thresholds.back() == ';') thresholds.pop_back();
  data += thresholds;
  data += " truechimers=" + std::to_string(result.truechimers) + " falsetickers=" + std::to_string(result.falsetickers);
  for (const CompareRow& r : result.rows) {
    if (r.verdict == Verdict::NoAnswer) continue;
    for (const auto& [prefix, value] : {std::pair{"offset_", static_cast<Int128>(r.figures.offset)},
                                        std::pair{"distance_", r.figures.distance}}) {
      data += ' ';
      data += label(prefix, r.server);
      data += '=';
      data += seconds(value);
    }
  }
  return {state, line + "|" + data + "\n"};
}

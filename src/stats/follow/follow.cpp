#include "follow.h"

#include <deque>
#include <nlohmann/json.hpp>
#include <vector>

#include "csv_output.h"
#include "file_watch.h"
#include "files.h"
#include "follow_format.h"
#include "log_parser.h"
#include "log_tail.h"
#include "log_time.h"
#include "reader_texts.h"
#include "record.h"
#include "settings_file.h"
#include "utf8.h"

namespace {

constexpr size_t kBlock = 64 * 1024;
constexpr int64_t kFirstStretch = 64 * 1024;
// Between looks when nothing wakes the wait: a safety net for file systems
// that tell nothing of changes, at no cost worth naming while idle.
constexpr int kLookMs = 10'000;

std::string jsonLine(const Measurement& m) {
  nlohmann::ordered_json j;
  for (const Column& c : measurementColumns(m)) {
    if (c.kind == Column::Absent) {
      j[std::string(c.name)] = nullptr;
    } else if (c.kind == Column::Number) {
      j[std::string(c.name)] = std::stoll(c.value);
    } else {
      j[std::string(c.name)] = c.value;
    }
  }
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

// One entry as shown: what the form needs of it, and the lines that came
// before it (start lines, a new server).
struct Item {
  std::vector<std::string> notices;
  bool report = false;
  FollowReport figures;
  std::optional<int64_t> time;
  Result result = Result::Report;
  std::string errorLine;  // an error's cause, as the log has it
  std::string machine;  // its JSON or CSV line
};

class Follower : public LogEvents, public MeasurementSink {
 public:
  Follower(const FollowSettings& s, Console out) : s_(s), out_(out), zone_(s.zone), record_(zone_, {}, {}, this), parser_(*this) {
    record_.setIntervalHint(s.intervalHint);
    record_.setTimeoutHint(s.timeoutHint);
  }

  // LogEvents, between the parser and the record.
  void start(std::string_view server, int64_t intervalSeconds) override {
    record_.start(server, intervalSeconds);
    notice(startLine(s_.language, escapeInvalidUtf8(server), intervalSeconds));
    shownServer_.assign(server);
    newestServer_.assign(server);
  }
  void report(const ParsedReport& report) override { record_.report(report); }
  void error(ErrorKind kind, std::string_view line) override { record_.error(kind, line); }
  // The chart shows it before the measurement it began; the rows of JSON and
  // CSV are measurements alone.
  void keyExchange(const ParsedKeyExchange& k) override {
    record_.keyExchange(k);
    notice(keyExchangeNotice(s_.language, escapeInvalidUtf8(k.keServer),
                             k.certificatesUntil ? dateTimeText(*k.certificatesUntil) : "-", k.daysLeft));
  }

  // MeasurementSink, from the record.
  void measurement(const Measurement& m) override {
    if (*m.server != shownServer_) {
      notice(serverChanged(s_.language, escapeInvalidUtf8(*m.server)));
      shownServer_ = *m.server;
    }
    Item item;
    item.notices = std::move(notices_);
    notices_.clear();
    newestServer_ = *m.server;
    item.time = m.time;
    if (m.report != nullptr) {
      item.report = true;
      item.figures = FollowReport{m.time, m.report->delay.count(), m.report->offset.count(), m.report->stratum};
    } else {
      item.result = m.result;
      item.errorLine = escapeInvalidUtf8(errorCause(m.errorLine));
    }
    if (s_.form == FollowSettings::Json) item.machine = jsonLine(m);
    if (s_.form == FollowSettings::Csv) item.machine = csvRow(m);
    if (collecting_) {
      // Among the entries already there, an exchange is shown once: live,
      // its basic report is out already and the interleaved one follows it.
      if (m.replacesPrevious && !held_.empty() && held_.back().report) {
        item.notices = std::move(held_.back().notices);
        held_.pop_back();
      }
      held_.push_back(std::move(item));
      // What came before an entry left out goes with it; the header names the server.
      if (held_.size() > s_.lines) held_.pop_front();
      return;
    }
    show(item);
  }

  void lines(const char* data, size_t size) { cutter_.feed(data, size); }
  void skipToNextLine() { cutter_.skipToNextLine(); }
  // Live, an entry is shown when it comes, placed as far as is known then.
  void release() { record_.release(); }
  size_t held() const { return held_.size(); }
  // The file was replaced or emptied: what was begun of a line or report is not continued.
  void restart() {
    cutter_.drop();
    parser_.finish();
  }

  // The entries already there, then every one as it comes.
  void begin(bool logExists) {
    if (s_.form == FollowSettings::Csv) out_.writeAll(kCsvHeader);
    if (s_.form != FollowSettings::Chart) return;
    if (!logExists) {
      out_.writeAll(waitingFor(s_.language, escapeInvalidUtf8(s_.log)));
      return;
    }
    startChart();
  }
  void appeared() {
    if (s_.form == FollowSettings::Chart) startChart();
  }
  void endCollecting() {
    record_.release();
    collecting_ = false;
    if (s_.form == FollowSettings::Chart && !s_.scale) {
      int64_t largest = 0;
      for (const Item& item : held_) {
        if (item.report) largest = std::max(largest, magnitude(item.figures.offset));
      }
      scale_ = scaleFor(largest);
    }
    if (s_.form == FollowSettings::Chart) {
      out_.writeAll(followHeader(s_.language, escapeInvalidUtf8(s_.log), escapeInvalidUtf8(newestServer_)) +
                    columnHeads(s_.language, scale_));
    }
    for (const Item& item : held_) show(item);
    held_.clear();
    for (const std::string& text : notices_) out_.writeAll(text);
    notices_.clear();
  }
  void startCollecting() { collecting_ = true; }

 private:
  static int64_t magnitude(int64_t v) { return v == INT64_MIN ? INT64_MAX : (v < 0 ? -v : v); }

  void startChart() { scale_ = s_.scale.value_or(scaleFor(0)); }

  // A start line or a new server: held with the next entry while the entries
  // already there are gathered, else shown at once.
  void notice(std::string text) {
    if (s_.form != FollowSettings::Chart) return;
    if (collecting_) {
      notices_.push_back(std::move(text));
    } else {
      out_.writeAll(text);
    }
  }

  void show(const Item& item) {
    std::string text;
    if (s_.form == FollowSettings::Chart) {
      for (const std::string& notice : item.notices) text += notice;
      if (item.report && !s_.scale && magnitude(item.figures.offset) > scale_) {
        scale_ = scaleFor(magnitude(item.figures.offset));
        text += scaleChanged(s_.language, scale_);
        text += columnHeads(s_.language, scale_);
      }
      text += item.report ? reportRow(item.figures, scale_, zone_.zone()) : errorRow(item.time, item.result, item.errorLine, zone_.zone(), s_.language);
    } else {
      text = item.machine;
    }
    // Each entry whole in one write, as it comes.
    out_.writeAll(text);
  }

  const FollowSettings& s_;
  Console out_;
  ZoneTimes zone_;
  Record record_;
  LogParser parser_;
  LineHandler toParser_ = [this](std::string_view line) { parser_.line(line); };
  LineCutter cutter_{toParser_};
  std::vector<std::string> notices_;
  std::string shownServer_, newestServer_;
  std::deque<Item> held_;
  bool collecting_ = false;
  int64_t scale_ = 1000;
};

bool compressed(File& file) {
  char magic[2] = {};
  const auto n = file.readAt(0, std::span<char>(magic, 2));
  return n && *n == 2 && static_cast<unsigned char>(magic[0]) == 0x1F && static_cast<unsigned char>(magic[1]) == 0x8B;
}

}  // namespace

int followLog(const FollowSettings& s, Console out, Console err) {
  auto say = [&](const std::string& message) { err.writeAll("ntpmeter-stats: " + message + "\n"); };
  catchStopRequests();
  FolderWatch watch(folderOf(s.log));
  std::optional<Follower> follower(std::in_place, s, out);

  File file;
  FileIdentity identity;
  int64_t offset = 0;
  std::string buffer(kBlock, '\0');
  // Opens the log when it is there; false when it is not (yet).
  auto open = [&]() -> std::expected<bool, int> {
    auto opened = File::openForReading(s.log);
    if (!opened) {
      if (opened.error().notFound()) return false;
      say(unreadableLog(s.language, {s.log, opened.error().text()}));
      return std::unexpected(1);
    }
    if (compressed(*opened)) {
      say(compressedLog(s.language, s.log));
      return std::unexpected(2);
    }
    auto id = identityOf(*opened);
    if (!id) {
      say(unreadableLog(s.language, {s.log, id.error().text()}));
      return std::unexpected(1);
    }
    file = std::move(*opened);
    identity = *id;
    offset = 0;
    return true;
  };
  // Reads what has been appended since the last look.
  auto drain = [&]() -> bool {
    for (;;) {
      const auto n = file.readAt(offset, std::span<char>(buffer));
      if (!n) {
        say(unreadableLog(s.language, {s.log, n.error().text()}));
        return false;
      }
      if (*n == 0) return true;
      offset += static_cast<int64_t>(*n);
      follower->lines(buffer.data(), *n);
    }
  };

  auto first = open();
  if (!first) return first.error();
  if (*first) {
    // The last entries are found from the end, reading further back while
    // the stretch holds fewer than asked for: a long log starts as fast as a short one.
    const auto size = file.size();
    if (!size) {
      say(unreadableLog(s.language, {s.log, size.error().text()}));
      return 1;
    }
    for (int64_t budget = kFirstStretch;; budget *= 4) {
      const int64_t from = std::max<int64_t>(0, *size - budget);
      follower.emplace(s, out);
      follower->startCollecting();
      // One byte back tells whether `from` starts a line.
      offset = from > 0 ? from - 1 : 0;
      if (from > 0) follower->skipToNextLine();
      if (!drain()) return 1;
      if (from == 0 || follower->held() >= s.lines) break;
    }
  }
  follower->begin(*first);
  if (*first) follower->endCollecting();
  while (!stopRequested()) {
    watch.wait(kLookMs);
    if (stopRequested()) break;
    if (!file.valid()) {
      auto appeared = open();
      if (!appeared) return appeared.error();
      if (!*appeared) continue;
      follower->appeared();
      follower->endCollecting();  // nothing held: a log that appears is shown whole
    }
    // Emptied (copytruncate): go on from its new start.
    if (const auto now = file.size(); now && *now < offset) {
      offset = 0;
      follower->restart();
    }
    if (!drain()) return 1;
    // Renamed, a new one in its place (create): the old one is read to its
    // end above, then the new one from its start.
    if (const auto now = identityAt(s.log); now && *now != identity) {
      auto replaced = open();
      if (!replaced) return replaced.error();
      if (*replaced) {
        follower->restart();
        if (!drain()) return 1;
      }
    }
    follower->release();
  }
  return 0;
}

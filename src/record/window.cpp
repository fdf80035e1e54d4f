#include "window.h"

WindowCollector::WindowCollector(ZoneTimes& zone, size_t size, std::optional<std::string> server, int64_t intervalHint,
                                 int64_t timeoutHint)
    : size_(size), server_(std::move(server)), record_(zone, std::nullopt, std::nullopt, this), zone_(zone) {
  record_.setIntervalHint(intervalHint);
  record_.setTimeoutHint(timeoutHint);
}

void WindowCollector::start(std::string_view server, int64_t intervalSeconds) {
  record_.start(server, intervalSeconds);
  runs_.push_back(Run{std::string(server), true});
}

void WindowCollector::report(const ParsedReport& r) {
  if (runs_.back().server.empty()) runs_.back().server = r.server;
  record_.report(r);
}

void WindowCollector::error(ErrorKind kind, std::string_view line) {
  if (kind == ErrorKind::Connect && isKeyExchangeError(line)) nts_ = true;
  record_.error(kind, line);
}

void WindowCollector::keyExchange(const ParsedKeyExchange& k) {
  nts_ = true;
  Run& run = runs_.back();
  run.keyExchanged = true;
  run.certificateExpiry.reset();
  run.certificatesUntil.clear();
  if (!k.certificatesUntil) return;
  run.certificateExpiry = headerInstant(zone_, *k.certificatesUntil, std::nullopt);
  run.certificatesUntil = dateTimeText(*k.certificatesUntil);
}

void WindowCollector::measurement(const Measurement& m) {
  Kept& k = kept_[*m.server];
  if (m.replacesPrevious && !k.newest.empty() && k.newest.back().shown.report) k.newest.pop_back();
  Entry e{.shown = {.report = m.report != nullptr, .time = m.time, .result = m.result, .errorLine = std::string(m.errorLine)},
          .run = runs_.size() - 1};
  if (m.report != nullptr) {
    e.shown.delay = m.report->delay.count();
    e.shown.offset = m.report->offset.count();
    e.shown.stratum = m.report->stratum;
    e.shown.li = m.report->li;
  }
  k.newest.push_back(std::move(e));
  if (k.newest.size() > size_) k.newest.pop_front();
  k.intervalSeconds = record_.runInterval();
}

std::optional<std::string> WindowCollector::target() const {
  if (server_) return server_;
  for (size_t i = runs_.size(); i-- > 0;) {
    // The newest run names the server; one begun before the stretch does so by its reports.
    if (!runs_[i].server.empty()) return runs_[i].server;
    if (runs_[i].started) break;
  }
  return std::nullopt;
}

WindowOutcome WindowCollector::conclude(bool whole, UnixNanos modified, bool certificates, bool readMore) {
  // What is held back until a later entry places it goes now, as far as it can be placed.
  record_.finish();
  const WindowOutcome shortOrNone{whole ? WindowOutcome::NoEntry : WindowOutcome::Short, {}};
  // Without a start line in the stretch, the newest run has named no server
  // yet only when it holds errors alone: what came before may name it.
  if (!server_ && runs_.back().server.empty()) return shortOrNone;
  const auto name = target();
  if (!name) return shortOrNone;
  const auto found = kept_.find(*name);
  if (found == kept_.end() || found->second.newest.empty()) {
    return WindowOutcome{whole ? WindowOutcome::NoEntry : WindowOutcome::Short, {.server = *name}};
  }
  const Kept& k = found->second;
  if (k.newest.size() < size_ && !whole) return WindowOutcome{WindowOutcome::Short, {}};
  if (k.intervalSeconds <= 0 && !whole) return WindowOutcome{WindowOutcome::Short, {}};

  CheckWindow w{.server = *name, .intervalSeconds = k.intervalSeconds};
  if (certificates || nts_) {
    w.nts = true;
    for (size_t i = runs_.size(); i-- > 0;) {
      const Run& run = runs_[i];
      if (run.server != *name) continue;
      if (run.keyExchanged) {
        w.certificateExpiry = run.certificateExpiry;
        w.certificatesUntil = run.certificatesUntil;
      } else if (!run.started && !whole && readMore) {
        // Its key establishment may lie before the stretch.
        return WindowOutcome{WindowOutcome::Short, {}};
      }
      break;
    }
  }
  for (auto it = k.newest.rbegin(); it != k.newest.rend(); ++it) w.entries.push_back(it->shown);
  if (!w.entries.front().time) {
    // Errors with no report before or after them in their run: dated by the
    // log only once the run's start is in view, else a report may come before.
    if (!runs_[k.newest.back().run].started && !whole) return WindowOutcome{WindowOutcome::Short, {}};
    w.entries.front().time = modified;
  }
  return WindowOutcome{WindowOutcome::Window, std::move(w)};
}

std::expected<CheckWindow, WindowProblem> readWindow(std::vector<TailLog>& logs, ZoneTimes& zone, size_t size,
                                                     const std::optional<std::string>& server, int64_t firstBudget,
                                                     int64_t intervalHint, bool nts, int64_t timeoutHint) {
  // The newest key establishment, when the end of the logs does not hold it:
  // found by a scan back for its line, then read before that end.
  std::optional<std::string> keyExchange;
  bool searched = false;
  for (int64_t budget = firstBudget;;) {
    WindowCollector collector(zone, size, server, intervalHint, timeoutHint);
    LogParser parser(collector);
    if (keyExchange) parser.line(*keyExchange);
    auto all = readTail(logs, budget, [&](std::string_view line) { parser.line(line); });
    if (!all) return std::unexpected(WindowProblem{.unreadable = all.error()});
    parser.finish();
    WindowOutcome outcome = collector.conclude(*all, logs.front().modifiedNanos, nts, budget < kCertificateReach);
    if (outcome.kind == WindowOutcome::Window) return std::move(outcome.window);
    if (outcome.kind == WindowOutcome::NoEntry) return std::unexpected(WindowProblem{.log = logs.front().path});
    if (nts && !searched) {
      searched = true;
      // Back to the run's start or its newest key establishment, whichever comes first.
      auto found = findLastLine(logs, kCertificateReach, [](std::string_view line) { return markOf(line) != LineMark::Other; });
      if (!found) return std::unexpected(WindowProblem{.unreadable = found.error()});
      if (*found && (*found)->fromEnd > budget && markOf((*found)->line) == LineMark::KeyExchange) {
        keyExchange = std::move((*found)->line);
        continue;  // the same stretch, after that line
      }
    }
    budget *= 4;
  }
}

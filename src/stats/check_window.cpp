#include "check_window.h"

namespace {
constexpr int64_t kNanos = 1'000'000'000;
}

void WindowCollector::keep(const std::string& server, Entry entry) {
  Kept& k = kept_[server];
  k.newest.push_back(std::move(entry));
  if (k.newest.size() > size_) k.newest.pop_front();
}

void WindowCollector::start(std::string_view server, int64_t intervalSeconds) {
  runs_.push_back(Run{std::string(server), intervalSeconds, true});
  kept_[std::string(server)].startRun = runs_.size() - 1;
  pending_.clear();
  previous_.reset();
  anchor_.reset();
  steps_ = seq_ = 0;
}

void WindowCollector::report(const ParsedReport& r) {
  const auto header = headerInstant(zone_, r.header, previous_);
  if (!header) return;
  const UnixNanos t1 = clockInstant(zone_, r.header, *header, r.times[0]).value_or(*header);
  Run& run = runs_.back();
  if (run.server.empty()) {
    run.server = r.server;
    for (Entry& e : pending_) keep(run.server, std::move(e));
    pending_.clear();
  }
  previous_ = anchor_ = t1;
  steps_ = 0;
  Entry e{.shown = {.report = true, .time = *header, .delay = r.delay.count(), .offset = r.offset.count(),
                    .stratum = r.stratum, .li = r.li},
          .run = runs_.size() - 1};
  Kept& k = kept_[r.server];
  k.lastReports.push_back(Spaced{runs_.size() - 1, seq_++, t1});
  if (k.lastReports.size() > 2) k.lastReports.pop_front();
  keep(r.server, std::move(e));
}

void WindowCollector::error(ErrorKind, std::string_view line) {
  Entry e{.shown = {.errorLine = std::string(line)}, .run = runs_.size() - 1, .anchor = anchor_, .steps = ++steps_};
  ++seq_;
  const Run& run = runs_.back();
  if (!run.server.empty()) {
    keep(run.server, std::move(e));
    return;
  }
  pending_.push_back(std::move(e));
  if (pending_.size() > size_) pending_.pop_front();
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

WindowOutcome WindowCollector::conclude(bool whole, UnixNanos modified) const {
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

  int64_t interval = 0;
  if (k.startRun) {
    interval = runs_[*k.startRun].intervalSeconds;
  } else if (k.lastReports.size() == 2 && k.lastReports[0].run == k.lastReports[1].run) {
    const Spaced& a = k.lastReports[0];
    const Spaced& b = k.lastReports[1];
    const int64_t each = (b.t1 - a.t1) / (b.seq - a.seq);
    interval = std::max<int64_t>(1, (each + kNanos / 2) / kNanos);
  }
  if (interval <= 0 && !whole) return WindowOutcome{WindowOutcome::Short, {}};

  CheckWindow w{.server = *name, .intervalSeconds = interval};
  for (auto it = k.newest.rbegin(); it != k.newest.rend(); ++it) {
    WindowEntry shown = it->shown;
    if (!shown.report && it->anchor) {
      const int64_t each = runs_[it->run].started ? runs_[it->run].intervalSeconds : interval;
      if (each > 0) shown.time = *it->anchor + it->steps * each * kNanos;
    }
    w.entries.push_back(std::move(shown));
  }
  if (!w.entries.front().time) {
    // An error with no report before it in its run: dated by the log only
    // once the run's start is in view, else the report before may be older.
    if (!runs_[k.newest.back().run].started && !whole) return WindowOutcome{WindowOutcome::Short, {}};
    w.entries.front().time = modified;
  }
  return WindowOutcome{WindowOutcome::Window, std::move(w)};
}

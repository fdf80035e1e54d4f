#include "record.h"

#include <algorithm>

namespace {

constexpr int64_t kNanos = 1'000'000'000;
// An outage since a start with no report after it would hold its error lines
// for good: beyond this many, the oldest go on unplaced.
constexpr size_t kMostHeld = 100'000;

Result resultOf(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Connect:
      return Result::ConnectError;
    case ErrorKind::Send:
      return Result::SendError;
    case ErrorKind::Read:
      return Result::ReadError;
  }
  return Result::ReadError;
}

// A reply that did not come: the measurement lasted its whole timeout.
bool timedOut(std::string_view errorLine) { return errorLine.ends_with("i/o timeout"); }

std::optional<UnixNanos> shifted(UnixNanos t, Int128 by) {
  const Int128 v = static_cast<Int128>(t) + by;
  if (v > INT64_MAX || v < INT64_MIN) return std::nullopt;
  return static_cast<UnixNanos>(v);
}

int64_t wholeSeconds(int64_t nanoseconds) {
  return std::max<int64_t>(1, static_cast<int64_t>((static_cast<Int128>(nanoseconds) + kNanos / 2) / kNanos));
}

// b − a, which may not fit when the two lie centuries apart.
int64_t span(UnixNanos a, UnixNanos b) {
  const Int128 d = static_cast<Int128>(b) - a;
  return d > INT64_MAX ? INT64_MAX : d < INT64_MIN ? INT64_MIN : static_cast<int64_t>(d);
}

}  // namespace

std::string errorLineIn(const i18nDict& d, Result result, std::string_view cause) {
  const std::string_view format = result == Result::ConnectError ? d.ErrConnect
                                  : result == Result::SendError  ? d.ErrSend
                                                                 : d.ErrRead;
  return fillFormat(format, {cause});
}

uint64_t outageMeasurements(uint64_t errorLines, int64_t nanoseconds, int64_t intervalSeconds) {
  if (intervalSeconds <= 0 || nanoseconds <= 0) return errorLines;
  const Int128 step = static_cast<Int128>(intervalSeconds) * kNanos;
  const auto ticks = static_cast<uint64_t>((static_cast<Int128>(nanoseconds) + step / 2) / step);
  return std::max(errorLines, ticks);
}

bool Record::kept(std::optional<UnixNanos> time) const {
  if (!since_ && !until_) return true;
  if (!time) return false;
  return (!since_ || *time >= *since_) && (!until_ || *time < *until_);
}

ServerRecord& Record::serverNamed(const std::string& name) {
  if (lastServer_ < servers_.size() && servers_[lastServer_].name == name) return servers_[lastServer_];
  for (size_t i = 0; i < servers_.size(); ++i) {
    if (servers_[i].name == name) {
      lastServer_ = i;
      return servers_[i];
    }
  }
  servers_.push_back(ServerRecord{.name = name});
  lastServer_ = servers_.size() - 1;
  return servers_.back();
}

int64_t Record::runInterval() const {
  if (run_.intervalSeconds > 0) return run_.intervalSeconds;
  if (hint_ > 0) return hint_;
  if (run_.smallestGap > 0) return wholeSeconds(run_.smallestGap);
  if (run_.smallestStep > 0) return wholeSeconds(run_.smallestStep);
  return 0;
}

Int128 Record::stepAfter(bool timedOut) const {
  const int64_t interval = runInterval();
  if (interval <= 0) return 0;
  return static_cast<Int128>(timedOut && timeoutHint_ >= interval ? timeoutHint_ : interval) * kNanos;
}

void Record::endOutage(ServerRecord& s, std::optional<UnixNanos> end, int64_t intervalSeconds) {
  if (s.streak == 0) return;
  Outage o{.start = s.streakStart};
  if (end && s.streakStart && *end >= *s.streakStart) o.nanoseconds = span(*s.streakStart, *end);
  o.measurements = outageMeasurements(s.streak, o.nanoseconds.value_or(0), intervalSeconds);
  if (o.measurements > s.longestOutage.measurements) s.longestOutage = o;
  s.streak = 0;
  s.streakStart.reset();
  s.streakLast.reset();
}

void Record::settleKeyExchanges(ServerRecord* into) {
  if (into != nullptr) {
    into->keyExchangesMade += run_.keyExchanges;
    if (run_.certificateExpiry && (!into->certificateExpiry || *run_.certificateExpiry < *into->certificateExpiry)) {
      into->certificateExpiry = run_.certificateExpiry;
    }
  }
  run_.keyExchanges = 0;
  run_.certificateExpiry.reset();
}

void Record::keyExchange(const ParsedKeyExchange& k) {
  ++run_.keyExchanges;
  if (!k.certificatesUntil) return;
  const auto at = headerInstant(zone_, *k.certificatesUntil, std::nullopt);
  if (at && (!run_.certificateExpiry || *at < *run_.certificateExpiry)) run_.certificateExpiry = at;
}

void Record::endRun() {
  drain(Drain::Ending);
  // Lines after the run's last measurement belong to the tick after it.
  if (run_.keyExchanges > 0 && !run_.server.empty()) {
    std::optional<UnixNanos> tick;
    if (run_.previous && runInterval() > 0) tick = shifted(*run_.previous, stepAfter(run_.previousTimedOut));
    if (kept(tick)) settleKeyExchanges(&serverNamed(run_.server));
  }
  const int64_t interval = runInterval();
  for (ServerRecord& s : servers_) {
    // Not ended by a report: it lasted until the tick after its last failure.
    std::optional<UnixNanos> end;
    if (s.streakLast && interval > 0) end = shifted(*s.streakLast, stepAfter(run_.previousTimedOut));
    endOutage(s, end, interval);
  }
  run_ = Run{};
}

void Record::start(std::string_view server, int64_t intervalSeconds) {
  endRun();
  run_.server.assign(server);
  run_.intervalSeconds = intervalSeconds;
}

void Record::report(const ParsedReport& r) {
  const auto header = headerInstant(zone_, r.header, run_.sawReport ? std::optional(run_.lastT1) : std::nullopt);
  if (!header) {
    // A date no instant here can hold: not a report of this meter's.
    unattributed_ += r.interleaved ? 12 : 11;
    return;
  }
  const UnixNanos headerAt = *header;
  const UnixNanos t1 = clockInstant(zone_, r.header, headerAt, r.times[0]).value_or(headerAt);
  // A record that begins inside a run learns its server from the report.
  if (run_.server.empty()) run_.server = r.server;
  const bool replaces = r.interleaved && *r.interleaved && run_.lastWasBasic && run_.entriesSinceReport == 0 &&
                        run_.lastT1 == t1 && run_.lastServer == r.server;
  if (run_.sawReport && !replaces && t1 > run_.lastT1) {
    const int64_t gap = span(run_.lastT1, t1);
    if (run_.entriesSinceReport == 0) {
      if (run_.smallestGap == 0 || gap < run_.smallestGap) run_.smallestGap = gap;
    } else {
      const int64_t step = gap / (run_.entriesSinceReport + 1);
      if (run_.smallestStep == 0 || step < run_.smallestStep) run_.smallestStep = step;
    }
  }
  run_.sawReport = true;
  run_.lastWasBasic = r.interleaved && !*r.interleaved;
  run_.lastT1 = t1;
  run_.lastServer = r.server;
  run_.entriesSinceReport = 0;
  if (run_.held.empty()) {
    emitReport(r, t1, headerAt, replaces);
    return;
  }
  run_.held.push_back(Held{.report = true, .parsed = r, .t1 = t1, .headerAt = headerAt, .replaces = replaces});
  drain(Drain::Placeable);
}

void Record::error(ErrorKind kind, std::string_view line) {
  const bool afterReport = run_.sawReport;
  run_.lastWasBasic = false;
  ++run_.entriesSinceReport;
  if (run_.held.empty() && afterReport && !run_.server.empty()) {
    if (runInterval() > 0) {
      const auto time = run_.previous ? shifted(*run_.previous, stepAfter(run_.previousTimedOut)) : std::nullopt;
      emitError(kind, line, time);
      return;
    }
  }
  run_.held.push_back(Held{.afterReport = afterReport, .kind = kind, .line = std::string(line)});
  drain(run_.held.size() > kMostHeld ? Drain::Ending : Drain::Placeable);
}

void Record::release() { drain(Drain::Live); }

void Record::drain(Drain how) {
  const bool final = how != Drain::Placeable;
  auto& held = run_.held;
  while (!held.empty()) {
    const Held& h = held.front();
    if (h.report) {
      emitReport(h.parsed, h.t1, h.headerAt, h.replaces);
      held.pop_front();
      continue;
    }
    if (run_.server.empty()) {
      // A run that never names its server: its errors are nobody's. Live,
      // a later report may name it yet.
      if (how != Drain::Ending) return;
      ++unattributed_;
      held.pop_front();
      continue;
    }
    const int64_t interval = runInterval();
    bool placed = false;
    std::optional<UnixNanos> time;
    if (h.afterReport) {
      if (interval > 0) {
        placed = true;
        if (run_.previous) time = shifted(*run_.previous, stepAfter(run_.previousTimedOut));
      }
    } else {
      for (size_t k = 1; k < held.size(); ++k) {
        if (!held[k].report) continue;
        if (interval > 0) {
          placed = true;
          Int128 back = 0;
          for (size_t i = 0; i < k; ++i) back += stepAfter(timedOut(held[i].line));
          time = shifted(held[k].t1, -back);
        }
        break;
      }
    }
    if (!placed && !final) return;
    emitError(h.kind, h.line, time);
    held.pop_front();
  }
}

void Record::emitReport(const ParsedReport& r, UnixNanos t1, UnixNanos headerAt, bool replaces) {
  run_.previous = t1;
  run_.previousTimedOut = false;
  if (!kept(t1)) {
    settleKeyExchanges(nullptr);
    return;
  }
  ServerRecord& s = serverNamed(r.server);
  settleKeyExchanges(&s);
  const Sample sample{t1, r.delay.count(), r.offset.count()};
  if (keepSamples_ && replaces && s.reports.size() > 0) {
    s.reports.replaceLast(sample);
  } else if (keepSamples_) {
    s.reports.push(sample);
  }
  if (r.interleaved) {
    s.saysMode = true;
    if (*r.interleaved) ++s.interleavedReports;
  }
  const int64_t interval = runInterval();
  endOutage(s, t1, interval);
  if (interval > 0) s.intervalSeconds = interval;
  if (sink_ != nullptr) {
    Measurement m{.time = t1, .result = Result::Report, .server = &s.name, .report = &r, .replacesPrevious = replaces};
    if (otherInstants_) {
      m.t4 = clockInstant(zone_, r.header, headerAt, r.times[3]);
      m.t2 = nearestClockInstant(zone_, r.header, t1, r.times[1]);
      m.t3 = nearestClockInstant(zone_, r.header, t1, r.times[2]);
    }
    sink_->measurement(m);
  }
}

void Record::emitError(ErrorKind kind, std::string_view line, std::optional<UnixNanos> time) {
  run_.previous = time;
  run_.previousTimedOut = timedOut(line);
  if (!kept(time)) {
    settleKeyExchanges(nullptr);
    return;
  }
  ServerRecord& s = serverNamed(run_.server);
  settleKeyExchanges(&s);
  ++s.errors[static_cast<size_t>(kind)];
  if (kind == ErrorKind::Connect && isKeyExchangeError(line)) ++s.keyExchangesFailed;
  if (time && keepSamples_) s.errorTimes.push_back(*time);
  if (s.streak++ == 0) s.streakStart = time;
  s.streakLast = time;
  if (sink_ != nullptr) {
    sink_->measurement(Measurement{.time = time, .result = resultOf(kind), .server = &s.name, .errorLine = line});
  }
}

uint64_t Record::finish() {
  endRun();
  return unattributed_;
}

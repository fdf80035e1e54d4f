#include "phase_record.h"

#include <algorithm>

#include "stability.h"

namespace {

// round(d / step), halves away from zero.
int64_t roundedSlots(Int128 d, int64_t step) {
  const Int128 half = step / 2;
  return static_cast<int64_t>((d >= 0 ? d + half : d - half) / step);
}

}  // namespace

void SlotStore::set(int64_t slot, int64_t value) {
  const int64_t block = slot >> kShift;  // floor, for slots before the first too
  if (blocks_.empty()) firstBlock_ = block;
  for (; block < firstBlock_; --firstBlock_) blocks_.emplace_front();
  while (block >= firstBlock_ + static_cast<int64_t>(blocks_.size())) blocks_.emplace_back();
  auto& b = blocks_[static_cast<size_t>(block - firstBlock_)];
  constexpr size_t kSize = size_t{1} << kShift;
  if (!b) {
    b = std::make_unique_for_overwrite<int64_t[]>(kSize);
    std::fill_n(b.get(), kSize, kMissingPhase);
  }
  b[static_cast<size_t>(slot - (block << kShift))] = value;
}

std::vector<int64_t> SlotStore::take(int64_t from, int64_t to) {
  std::vector<int64_t> x(static_cast<size_t>(to - from + 1), kMissingPhase);
  for (size_t i = 0; i < blocks_.size(); ++i) {
    if (!blocks_[i]) continue;
    const int64_t start = (firstBlock_ + static_cast<int64_t>(i)) << kShift;
    const int64_t low = std::max(start, from), high = std::min(start + (int64_t{1} << kShift) - 1, to);
    for (int64_t s = low; s <= high; ++s) x[static_cast<size_t>(s - from)] = blocks_[i][static_cast<size_t>(s - start)];
    blocks_[i].reset();
  }
  blocks_.clear();
  return x;
}

PhaseCollector::PhaseCollector(ZoneTimes& zone, std::optional<UnixNanos> since, std::optional<UnixNanos> until,
                               std::optional<std::string> server, int64_t intervalHint, int64_t timeoutHint)
    : server_(std::move(server)), record_(zone, since, until, this) {
  record_.setIntervalHint(intervalHint);
  record_.setTimeoutHint(timeoutHint);
  record_.keepNoSamples();
  record_.placeOnlyT1();
}

void PhaseCollector::start(std::string_view server, int64_t intervalSeconds) {
  record_.start(server, intervalSeconds);
  // What waited for an interval the ended run never told is left out.
  waiting_.clear();
  runs_.push_back(Run{std::string(server), intervalSeconds});
}

void PhaseCollector::report(const ParsedReport& r) {
  if (runs_.back().server.empty()) runs_.back().server = r.server;
  record_.report(r);
}

void PhaseCollector::error(ErrorKind kind, std::string_view line) { record_.error(kind, line); }

void PhaseCollector::measurement(const Measurement& m) {
  Waiting w{.report = m.report != nullptr, .replaces = m.replacesPrevious, .server = *m.server};
  if (m.report != nullptr) {
    w.t1 = *m.time;
    w.offset = m.report->offset.count();
  }
  const int64_t interval = record_.runInterval();
  if (interval <= 0) {
    waiting_.push_back(std::move(w));
    return;
  }
  Run& run = runs_.back();
  if (run.intervalSeconds <= 0) run.intervalSeconds = interval;
  for (const Waiting& earlier : waiting_) lay(earlier, interval);
  waiting_.clear();
  lay(w, interval);
}

void PhaseCollector::place(Grid& g, int64_t slot, int64_t value) {
  if (g.tooLong) return;
  const int64_t low = g.anchored ? std::min(g.low, slot) : slot, high = g.anchored ? std::max(g.high, slot) : slot;
  if (static_cast<Int128>(high) - low >= kMostSlots) {
    g.tooLong = true;
    g.store = SlotStore{};
    return;
  }
  g.low = low;
  g.high = high;
  g.store.set(slot, value);
}

void PhaseCollector::lay(const Waiting& w, int64_t intervalSeconds) {
  Grid& g = grids_[{w.server, intervalSeconds}];
  g.stepNs = intervalSeconds * 1'000'000'000;
  const size_t run = runs_.size() - 1;
  if (g.run != run) {
    g.run = run;
    g.runAnchored = false;
    g.errorsBefore = 0;
  }
  if (!w.report) {
    if (!g.runAnchored) {
      ++g.errorsBefore;
      return;
    }
    place(g, ++g.lastSlot, kMissingPhase);
    return;
  }
  int64_t slot = 0;
  if (!g.runAnchored) {
    if (!g.anchored) g.firstT1 = w.t1;
    g.runFirstSlot = roundedSlots(static_cast<Int128>(w.t1) - g.firstT1, g.stepNs);
    g.runFirstT1 = w.t1;
    g.runAnchored = true;
    slot = g.runFirstSlot;
    for (uint64_t k = g.errorsBefore; k > 0; --k) {
      place(g, slot - static_cast<int64_t>(k), kMissingPhase);
      g.anchored = true;
    }
  } else {
    slot = g.runFirstSlot + roundedSlots(static_cast<Int128>(w.t1) - g.runFirstT1, g.stepNs);
  }
  place(g, slot, w.offset);
  g.anchored = true;
  g.lastSlot = slot;
  if (g.unfitted && !w.replaces) g.fit.add(g.unfitted->first, g.unfitted->second);
  g.unfitted = {w.t1, w.offset};
}

std::optional<std::string> PhaseCollector::target() const {
  if (server_) return server_;
  for (size_t i = runs_.size(); i-- > 0;) {
    if (!runs_[i].server.empty()) return runs_[i].server;
  }
  return std::nullopt;
}

std::expected<std::optional<PhaseRecord>, std::string> PhaseCollector::finish() {
  record_.finish();
  const auto name = target();
  if (!name) return std::nullopt;
  PhaseRecord out{.server = *name};
  bool named = false;
  for (size_t i = runs_.size(); i-- > 0;) {
    if (runs_[i].server != *name) continue;
    named = true;
    if (runs_[i].intervalSeconds > 0) {
      out.intervalSeconds = runs_[i].intervalSeconds;
      break;
    }
  }
  if (!named) return std::nullopt;
  const auto found = grids_.find({*name, out.intervalSeconds});
  if (found == grids_.end()) return out;
  Grid& g = found->second;
  if (g.tooLong) {
    return std::unexpected("the record spans more than " + std::to_string(kMostSlots) +
                           " intervals; --since and --until take a part of it");
  }
  if (g.unfitted) g.fit.add(g.unfitted->first, g.unfitted->second);
  out.trend = g.fit.result();
  if (!g.anchored) return out;
  // The other grids go first: the peak is this record alone.
  Grid kept = std::move(g);
  grids_.clear();
  out.x = kept.store.take(kept.low, kept.high);
  out.missingSlots = static_cast<uint64_t>(std::count(out.x.begin(), out.x.end(), kMissingPhase));
  return out;
}

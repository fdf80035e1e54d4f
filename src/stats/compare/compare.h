#pragma once

// Several servers' records judged together, as an NTP client's clock filter
// and selection do (RFC 5905 §10–11): per server the offset of its
// lowest-delay report, its jitter and root distance; then the largest set of
// servers whose intervals [θ − λ, θ + λ] share a point, when it is a majority.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "window.h"
#include "duration.h"

// What one RECORD gave: its window, or why there is none.
struct RecordWindow {
  std::string record;                  // as given
  std::optional<std::string> problem;  // it cannot be read: why, in the output's language
  std::optional<CheckWindow> window;
  std::optional<int64_t> rootDelay, rootDispersion;  // ns, the newest reply's, from its metrics file
};

// The clock filter over the reports of a window (newest first; at least one).
struct ServerFigures {
  size_t reports = 0;
  int64_t offset = 0, delay = 0;  // θ and δ: those of the lowest delay, the newest on a tie
  int64_t jitter = 0;             // φ = √(Σ(offsetᵢ − θ)² / k)
  Int128 distance = 0;            // λ = (δ + root delay)/2 + root dispersion + φ
  int stratum = 0, li = 0;        // the newest report's
  UnixNanos newest = 0;           // the newest report's T1
};
ServerFigures clockFilter(const std::vector<WindowEntry>& entries, int64_t rootDelay, int64_t rootDispersion);

// The largest set of closed intervals that share a point; `majority` when it
// is the only largest one and holds more than half.
struct Selection {
  bool majority = false;
  std::vector<bool> chosen;  // per interval
  Int128 low = 0, high = 0;  // the chosen intervals' intersection
};
Selection selectIntervals(const std::vector<std::pair<Int128, Int128>>& intervals);

enum class Verdict { Truechimer, Falseticker, NoMajority, NoAnswer };
enum class NoAnswer { Unreadable, NoReport, Stale, Unsynchronised, TooFar };

struct CompareRow {
  std::string record, server;
  Verdict verdict = Verdict::NoAnswer;
  NoAnswer why = NoAnswer::Unreadable;
  std::string problem;  // for Unreadable
  int64_t age = 0, maxAge = 0;  // for Stale
  ServerFigures figures;        // for those with a report
  int64_t rootDelay = 0, rootDispersion = 0;
  bool rootsKnown = false;
  std::optional<int64_t> fromConsensus;
};

struct Consensus {
  Int128 offset = 0, low = 0, high = 0;
};

struct CompareResult {
  std::vector<CompareRow> rows;  // in the order given
  size_t takingPart = 0, truechimers = 0, falsetickers = 0;
  bool majority = false;
  std::optional<Consensus> consensus;
};

// Farther than this from true time, a server takes no part.
inline constexpr int64_t kMostDistance = 1'500'000'000;

// `maxAge`: the newest report's greatest age, ns; else three intervals of its
// newest start line. `now`: the wall clock.
CompareResult compareRecords(const std::vector<RecordWindow>& records, std::optional<int64_t> maxAge, UnixNanos now);

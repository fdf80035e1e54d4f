#pragma once

// nts: authenticated NTP (NTS), built as a module the meter loads only when asked for it.

// The NTS state the meter keeps from one measurement to the next (the keys
// and cookies of the last key establishment), and one NTS measurement.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "catalogue.h"
#include "config.h"
#include "measurement.h"
#include "report_log.h"

class NtsSession {
 public:
  // Checks the NTS settings; the error is one line for the user. Nothing
  // touches the network here.
  static std::expected<NtsSession, std::string> start(const Config& config);

  NtsSession(NtsSession&&) noexcept;
  NtsSession& operator=(NtsSession&&) noexcept;
  ~NtsSession();

  // One measurement: a key establishment when no cookie is left, then the
  // authenticated exchange; one report or one error line. Never throws.
  // With `chain`, in interleaved mode.
  MeasurementOutcome measure(const Config& config, const DisplayZone& zone, ReportLog& log, const i18nDict& dict,
                             InterleavedChain* chain = nullptr);

  uint64_t keyExchangesOk() const;
  uint64_t keyExchangesFailed() const;

  struct State;

 private:
  explicit NtsSession(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

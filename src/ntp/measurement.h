#pragma once

// ntp: one NTP measurement, from the request on the wire to the report in the log.

#include "zone_database.h"

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue.h"
#include "clock.h"
#include "config.h"
#include "duration.h"
#include "exchange_instants.h"
#include "interleaved.h"
#include "ntp_packet.h"
#include "report_log.h"

class UdpConnection;

struct DelayOffset {
  Duration delay;
  Duration offset;
};

// delay = (T4 − T1) − (T3 − T2), the first by the monotonic clock;
// offset = ((T2 − T1) + (T3 − T4)) / 2, truncated toward zero. Every step
// saturates rather than wraps.
DelayOffset delayAndOffset(LocalReading t1, Instant t2, Instant t3, LocalReading t4);

struct Exchange {
  LocalReading t1;
  LocalReading t4;
  StampSource t1Source = StampSource::User;
  StampSource t4Source = StampSource::User;
  NtpBytes request{};  // the header as it was sent
  NtpBytes reply{};
};

// The fields an interleaved request carries beside T1.
struct InterleavedFields {
  uint64_t origin = 0;
  uint64_t receive = 0;
};

struct ExchangeFailure {
  bool duringSend;
  std::string message;  // "write udp …: cause" or "read udp …: cause"
};

// One request and one reply under one deadline, `timeoutSeconds` from now.
// T1 and T4 are the kernel's stamps of the request leaving and the reply
// arriving where the socket has them, else the clock read right before the
// send and right after the receive, with nothing else in between.
std::expected<Exchange, ExchangeFailure> exchangeOnce(UdpConnection& connection, int64_t timeoutSeconds);

// As exchangeOnce, the request carrying `fields` (interleaved mode).
std::expected<Exchange, ExchangeFailure> exchangeOnce(UdpConnection& connection, int64_t timeoutSeconds,
                                                      const InterleavedFields& fields);

// What an authenticated exchange puts in: the request, built from a clock
// reading taken just before T1 (its transmit timestamp), and a check of
// every datagram that arrives.
struct ReplyVerdict {
  enum Kind { Accept, Refuse, End } kind = Accept;
  std::string_view reason;  // for Refuse and End, the error's cause
};
struct Authentication {
  std::function<std::vector<uint8_t>(Instant t1)> request;
  std::function<ReplyVerdict(std::span<const uint8_t> datagram)> check;
};

// As exchangeOnce, with the request `auth` builds, waiting past every
// datagram it refuses until the deadline; the error then names what was
// refused, or says "i/o timeout" when nothing was.
std::expected<Exchange, ExchangeFailure> exchangeOnce(UdpConnection& connection, int64_t timeoutSeconds,
                                                      const Authentication& auth);

enum class MeasurementResult { Report, ConnectError, SendError, ReadError };

// What a report showed, and the rest of the reply's header, for those who
// watch the meter from outside.
struct ReportFigures {
  Duration delay;
  Duration offset;
  int stratum = 0;
  int leap = 0;
  Instant t4;
  uint32_t rootDelay = 0;       // unsigned 16.16 seconds
  uint32_t rootDispersion = 0;  // unsigned 16.16 seconds
  uint32_t referenceId = 0;
  uint32_t refTimeSec = 0;
  uint32_t refTimeFrac = 0;
  int precision = 0;  // exponent of 2
  int poll = 0;       // exponent of 2
};

struct MeasurementOutcome {
  MeasurementResult result = MeasurementResult::ConnectError;
  ReportFigures figures;  // for a report only
  std::string answeredBy;  // the address that answered (ip:port, [ip]:port), for a report only
  bool answeredOverIPv4 = false;
  std::optional<bool> interleaved;  // for a report made with interleaved mode on: whether it was
};

inline constexpr size_t kReportLineCount = 11;

// One report: its eleven lines, without line feeds, and the figures they
// show, from the instants the client read, the bytes that arrived (zero
// beyond what was received) and the time the report is made. With
// interleaved mode on, a twelfth line says how it was measured; it goes
// right before the closing line.
struct Report {
  std::array<std::string, kReportLineCount> lines;
  std::optional<std::string> modeLine;
  ReportFigures figures;
};
Report makeReport(const i18nDict& dict, const DisplayZone& zone, std::string_view server, const NtpBytes& reply,
                  LocalReading t1, LocalReading t4, Instant reportTime);

// The same from the instants `shown` (the stratum, flags and the rest of the
// header from `newest`, the reply that arrived last), with the mode line
// when `sayMode`.
Report makeReport(const i18nDict& dict, const DisplayZone& zone, std::string_view server, const NtpBytes& newest,
                  const ReportInstants& shown, bool sayMode, Instant reportTime);

// Just the lines of makeReport.
std::array<std::string, kReportLineCount> reportLines(const i18nDict& dict, const DisplayZone& zone,
                                                      std::string_view server, const NtpBytes& reply, LocalReading t1,
                                                      LocalReading t4, Instant reportTime);

// Logs the result of one exchange on `connection`: its eleven report lines,
// or its one error line; and tells what it showed. With `chain`, the reply
// moves the chain on and the report is the one it completes.
MeasurementOutcome logExchange(const Config& config, const DisplayZone& zone, ReportLog& log, const i18nDict& dict,
                               const UdpConnection& connection,
                               const std::expected<Exchange, ExchangeFailure>& exchange,
                               InterleavedChain* chain = nullptr);

// One measurement, logged as a report or one error line; in interleaved
// mode with `chain`. Never throws.
MeasurementOutcome runNTPTest(const Config& config, const DisplayZone& zone, ReportLog& log, i18nDict dict,
                              InterleavedChain* chain = nullptr);

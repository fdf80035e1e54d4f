#include "measurement.h"

#include <algorithm>

#include "udp_connection.h"
#include "zone.h"

DelayOffset delayAndOffset(LocalReading t1, Instant t2, Instant t3, LocalReading t4) {
  const Duration a = monotonicDifference(t4, t1);
  const Duration b = wallDifference(t3, t2);
  const Duration c = wallDifference(t2, t1.wall);
  const Duration d = wallDifference(t3, t4.wall);
  return {saturatingSub(a, b), halfSum(c, d)};
}

Report makeReport(const i18nDict& dict, const DisplayZone& zone, std::string_view server, const NtpBytes& newest,
                  const ReportInstants& shown, bool sayMode, Instant reportTime) {
  const NTPPacket packet = decodePacket(newest);
  const Instant t2 = ntpToTime(shown.t2);
  const Instant t3 = ntpToTime(shown.t3);
  const DelayOffset result = delayAndOffset(shown.t1, t2, t3, shown.t4);
  Report report{
      {
          fillFormat(dict.ReportHeader, {formatDateTime(reportTime, zone)}),
          fillFormat(dict.ServerInfo, {server, packet.Stratum}),
          fillFormat(dict.Flags, {packet.leap(), packet.version(), packet.mode()}),
          fillFormat(dict.T1, {formatClockTime(shown.t1.wall, zone)}),
          fillFormat(dict.T2, {formatClockTime(t2, zone)}),
          fillFormat(dict.T3, {formatClockTime(t3, zone)}),
          fillFormat(dict.T4, {formatClockTime(shown.t4.wall, zone)}),
          std::string(dict.Result),
          fillFormat(dict.Delay, {durationText(result.delay)}),
          fillFormat(dict.Offset, {durationText(result.offset)}),
          std::string(dict.Finish),
      },
      std::nullopt,
      {result.delay, result.offset, packet.Stratum, packet.leap(), shown.t4.wall, packet.RootDelay,
       packet.RootDispersion, packet.ReferenceID, packet.RefTimeSec, packet.RefTimeFrac, packet.Precision, packet.Poll},
  };
  if (sayMode) report.modeLine = fillFormat(dict.Interleaved, {shown.interleaved ? dict.Yes : dict.No});
  return report;
}

Report makeReport(const i18nDict& dict, const DisplayZone& zone, std::string_view server, const NtpBytes& reply,
                  LocalReading t1, LocalReading t4, Instant reportTime) {
  return makeReport(dict, zone, server, reply, reportInstants(ReplyMode::Basic, std::nullopt, t1, t4, reply), false,
                    reportTime);
}

std::array<std::string, kReportLineCount> reportLines(const i18nDict& dict, const DisplayZone& zone,
                                                      std::string_view server, const NtpBytes& reply, LocalReading t1,
                                                      LocalReading t4, Instant reportTime) {
  return makeReport(dict, zone, server, reply, t1, t4, reportTime).lines;
}

namespace {

constexpr std::string_view kTimeout = "i/o timeout";

}  // namespace

namespace {

// The receive buffer of an authenticated exchange: room for a reply with
// its cookies and authenticator.
constexpr size_t kLongReply = 4096;

std::expected<Exchange, ExchangeFailure> exchange(UdpConnection& connection, int64_t timeoutSeconds,
                                                  const Authentication* auth, const InterleavedFields* fields) {
  UdpSocket& socket = connection.socket();
  const int64_t deadline = saturatingAdd(Duration(monotonicNow()), secondsToDuration(timeoutSeconds)).count();
  const auto fail = [&](bool duringSend, std::string_view cause) {
    return std::unexpected(ExchangeFailure{duringSend, connection.describeError(duringSend ? "write" : "read", cause)});
  };

  Exchange x;
  std::vector<uint8_t> longReply(auth != nullptr ? kLongReply : 0);
  const std::span<uint8_t> buffer = auth != nullptr ? std::span<uint8_t>(longReply) : std::span<uint8_t>(x.reply);
  std::string refused;
  const auto note = [&refused](std::string_view reason) {
    if (refused.find(reason) != std::string::npos) return;
    if (!refused.empty()) refused += "; ";
    refused += reason;
  };
  if (const int64_t remaining = saturatingSub(Duration(deadline), Duration(monotonicNow())).count(); remaining > 0)
    socket.setReceiveTimeout(remaining);

  // An authenticated request is sealed before T1 is read, from a reading of
  // its own, so nothing but the plain header's encoding stands between the
  // T1 reading and the send.
  const std::vector<uint8_t> authRequest = auth != nullptr ? auth->request(readClock().wall) : std::vector<uint8_t>();
  NtpBytes plainRequest{};
  std::span<const uint8_t> request(authRequest);
  x.t1 = readClock();
  if (auth == nullptr) {
    plainRequest = fields != nullptr ? encodeRequest(x.t1.wall, fields->origin, fields->receive)
                                     : encodeRequest(x.t1.wall);
    request = plainRequest;
  }
  if (x.t1.monotonicNs >= deadline) return fail(true, kTimeout);
  const auto sent = socket.send(request);
  if (!sent) return fail(true, sent.error());
  if (*sent != request.size()) return fail(true, "short write");
  std::copy_n(request.begin(), std::min(request.size(), x.request.size()), x.request.begin());

  for (;;) {
    const auto received = socket.receive(buffer);
    x.t4 = readClock();
    bool accepted = false;
    if (received && auth == nullptr) {
      if (received->length > buffer.size()) {
        return fail(false, "message too long: " + std::to_string(received->length) + " bytes");
      }
      accepted = true;
    } else if (received) {
      const ReplyVerdict verdict = received->length > buffer.size()
                                       ? ReplyVerdict{ReplyVerdict::Refuse, "message too long"}
                                       : auth->check(buffer.first(received->length));
      if (verdict.kind == ReplyVerdict::End) return fail(false, verdict.reason);
      if (verdict.kind == ReplyVerdict::Refuse) note(verdict.reason);
      accepted = verdict.kind == ReplyVerdict::Accept;
      if (accepted) std::copy_n(buffer.begin(), std::min(x.reply.size(), received->length), x.reply.begin());
    } else if (received.error().kind == ReceiveFailure::TimedOut) {
      return fail(false, refused.empty() ? std::string(kTimeout) : refused);
    } else if (received.error().kind == ReceiveFailure::LocalFault) {
      return fail(false, received.error().cause);
    }
    if (accepted) {
      const ExchangeInstants instants = exchangeInstants(x.t1, socket.sentStamp(), x.t4, received->arrived);
      x.t1 = instants.t1;
      x.t4 = instants.t4;
      x.t1Source = instants.t1Source;
      x.t4Source = instants.t4Source;
      return x;
    }
    // A report about an earlier datagram (port or host unreachable, or an
    // interrupted wait), or a datagram refused: the reply may still come.
    const int64_t remaining = saturatingSub(Duration(deadline), Duration(x.t4.monotonicNs)).count();
    if (remaining <= 0) return fail(false, refused.empty() ? std::string(kTimeout) : refused);
    socket.setReceiveTimeout(remaining);
  }
}

}  // namespace

std::expected<Exchange, ExchangeFailure> exchangeOnce(UdpConnection& connection, int64_t timeoutSeconds) {
  return exchange(connection, timeoutSeconds, nullptr, nullptr);
}

std::expected<Exchange, ExchangeFailure> exchangeOnce(UdpConnection& connection, int64_t timeoutSeconds,
                                                      const InterleavedFields& fields) {
  return exchange(connection, timeoutSeconds, nullptr, &fields);
}

std::expected<Exchange, ExchangeFailure> exchangeOnce(UdpConnection& connection, int64_t timeoutSeconds,
                                                      const Authentication& auth) {
  return exchange(connection, timeoutSeconds, &auth, nullptr);
}

MeasurementOutcome logExchange(const Config& config, const DisplayZone& zone, ReportLog& log, const i18nDict& dict,
                               const UdpConnection& connection,
                               const std::expected<Exchange, ExchangeFailure>& exchange, InterleavedChain* chain) {
  MeasurementOutcome outcome;
  if (!exchange) {
    const bool duringSend = exchange.error().duringSend;
    outcome.result = duringSend ? MeasurementResult::SendError : MeasurementResult::ReadError;
    log.log(fillFormat(duringSend ? dict.ErrSend : dict.ErrRead, {exchange.error().message}));
    return outcome;
  }
  const Instant reportTime = readClock().wall;
  Report report;
  if (chain != nullptr) {
    const ReportInstants shown = chain->replied(exchange->t1, exchange->t4, exchange->request, exchange->reply);
    report = makeReport(dict, zone, config.NTPServer, exchange->reply, shown, true, reportTime);
    outcome.interleaved = shown.interleaved;
  } else {
    report = makeReport(dict, zone, config.NTPServer, exchange->reply, exchange->t1, exchange->t4, reportTime);
  }
  for (size_t i = 0; i + 1 < report.lines.size(); ++i) log.log(report.lines[i]);
  if (report.modeLine) log.log(*report.modeLine);
  log.log(report.lines.back());
  outcome.result = MeasurementResult::Report;
  outcome.figures = report.figures;
  outcome.answeredBy = connection.remote().text();
  outcome.answeredOverIPv4 = connection.remote().family() == AF_INET;
  return outcome;
}

MeasurementOutcome runNTPTest(const Config& config, const DisplayZone& zone, ReportLog& log, i18nDict dict,
                              InterleavedChain* chain) {
  try {
    auto connection = UdpConnection::dial(config.NTPServer);
    if (!connection) {
      log.log(fillFormat(dict.ErrConnect, {connection.error()}));
      return {};
    }
    if (chain == nullptr) {
      return logExchange(config, zone, log, dict, *connection, exchangeOnce(*connection, config.TimeoutSeconds));
    }
    const InterleavedFields fields{chain->originFor(connection->remote().text()), freshReceiveField()};
    return logExchange(config, zone, log, dict, *connection, exchangeOnce(*connection, config.TimeoutSeconds, fields),
                       chain);
  } catch (const std::exception&) {
    // Only allocation can throw here; the schedule must outlive it.
  }
  return {};
}

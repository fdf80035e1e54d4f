#include "measurement.h"

#include "udp_connection.h"
#include "zone.h"

DelayOffset delayAndOffset(LocalReading t1, Instant t2, Instant t3, LocalReading t4) {
  const Duration a = monotonicDifference(t4, t1);
  const Duration b = wallDifference(t3, t2);
  const Duration c = wallDifference(t2, t1.wall);
  const Duration d = wallDifference(t3, t4.wall);
  return {saturatingSub(a, b), halfSum(c, d)};
}

Report makeReport(const i18nDict& dict, const DisplayZone& zone, std::string_view server, const NtpBytes& reply,
                  LocalReading t1, LocalReading t4, Instant reportTime) {
  const NTPPacket packet = decodePacket(reply);
  const Instant t2 = ntpToTime(packet.RxTimeSec, packet.RxTimeFrac);
  const Instant t3 = ntpToTime(packet.TxTimeSec, packet.TxTimeFrac);
  const DelayOffset result = delayAndOffset(t1, t2, t3, t4);
  return {
      {
          fillFormat(dict.ReportHeader, {formatDateTime(reportTime, zone)}),
          fillFormat(dict.ServerInfo, {server, packet.Stratum}),
          fillFormat(dict.Flags, {packet.leap(), packet.version(), packet.mode()}),
          fillFormat(dict.T1, {formatClockTime(t1.wall, zone)}),
          fillFormat(dict.T2, {formatClockTime(t2, zone)}),
          fillFormat(dict.T3, {formatClockTime(t3, zone)}),
          fillFormat(dict.T4, {formatClockTime(t4.wall, zone)}),
          std::string(dict.Result),
          fillFormat(dict.Delay, {durationText(result.delay)}),
          fillFormat(dict.Offset, {durationText(result.offset)}),
          std::string(dict.Finish),
      },
      {result.delay, result.offset, packet.Stratum, packet.leap(), t4.wall, packet.RootDelay, packet.RootDispersion,
       packet.ReferenceID, packet.RefTimeSec, packet.RefTimeFrac, packet.Precision, packet.Poll},
  };
}

std::array<std::string, kReportLineCount> reportLines(const i18nDict& dict, const DisplayZone& zone,
                                                      std::string_view server, const NtpBytes& reply, LocalReading t1,
                                                      LocalReading t4, Instant reportTime) {
  return makeReport(dict, zone, server, reply, t1, t4, reportTime).lines;
}

namespace {

constexpr std::string_view kTimeout = "i/o timeout";

}  // namespace

std::expected<Exchange, ExchangeFailure> exchangeOnce(UdpConnection& connection, int64_t timeoutSeconds) {
  UdpSocket& socket = connection.socket();
  const int64_t deadline = saturatingAdd(Duration(monotonicNow()), secondsToDuration(timeoutSeconds)).count();
  const auto fail = [&](bool duringSend, std::string_view cause) {
    return std::unexpected(ExchangeFailure{duringSend, connection.describeError(duringSend ? "write" : "read", cause)});
  };

  Exchange x;
  if (const int64_t remaining = saturatingSub(Duration(deadline), Duration(monotonicNow())).count(); remaining > 0)
    socket.setReceiveTimeout(remaining);

  x.t1 = readClock();
  const NtpBytes request = encodeRequest(x.t1.wall);
  if (x.t1.monotonicNs >= deadline) return fail(true, kTimeout);
  const auto sent = socket.send(request);
  if (!sent) return fail(true, sent.error());
  if (*sent != request.size()) return fail(true, "short write");

  for (;;) {
    const auto received = socket.receive(x.reply);
    x.t4 = readClock();
    if (received && received->length > x.reply.size()) {
      return fail(false, "message too long: " + std::to_string(received->length) + " bytes");
    }
    if (received) {
      const ExchangeInstants instants = exchangeInstants(x.t1, socket.sentStamp(), x.t4, received->arrived);
      x.t1 = instants.t1;
      x.t4 = instants.t4;
      x.t1Source = instants.t1Source;
      x.t4Source = instants.t4Source;
      return x;
    }
    if (received.error().kind == ReceiveFailure::TimedOut) return fail(false, kTimeout);
    if (received.error().kind == ReceiveFailure::LocalFault) return fail(false, received.error().cause);
    // A report about an earlier datagram (port or host unreachable, or an
    // interrupted wait): the reply may still come before the deadline.
    const int64_t remaining = saturatingSub(Duration(deadline), Duration(x.t4.monotonicNs)).count();
    if (remaining <= 0) return fail(false, kTimeout);
    socket.setReceiveTimeout(remaining);
  }
}

MeasurementOutcome runNTPTest(const Config& config, const DisplayZone& zone, ReportLog& log, i18nDict dict) {
  MeasurementOutcome outcome;
  try {
    auto connection = UdpConnection::dial(config.NTPServer);
    if (!connection) {
      log.log(fillFormat(dict.ErrConnect, {connection.error()}));
      return outcome;
    }
    auto exchange = exchangeOnce(*connection, config.TimeoutSeconds);
    if (!exchange) {
      const bool duringSend = exchange.error().duringSend;
      outcome.result = duringSend ? MeasurementResult::SendError : MeasurementResult::ReadError;
      log.log(fillFormat(duringSend ? dict.ErrSend : dict.ErrRead, {exchange.error().message}));
      return outcome;
    }
    const Instant reportTime = readClock().wall;
    const Report report = makeReport(dict, zone, config.NTPServer, exchange->reply, exchange->t1, exchange->t4, reportTime);
    for (const std::string& line : report.lines) log.log(line);
    outcome.result = MeasurementResult::Report;
    outcome.figures = report.figures;
    outcome.answeredBy = connection->remote().text();
    outcome.answeredOverIPv4 = connection->remote().family() == AF_INET;
  } catch (const std::exception&) {
    // Only allocation can throw here; the schedule must outlive it.
  }
  return outcome;
}
